// A progress bar on standard error, only when standard error is a terminal:
// redrawn in place at most ten times a second and erased at the end.
#pragma once

#include <chrono>
#include <string>

class Progress {
public:
    explicit Progress(bool wanted);
    ~Progress();  // erases the bar
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(int page, int totalPages, uint64_t line, uint64_t lines);
    void Erase();

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point next_;
};
