// A progress bar on standard error, only when standard error is a terminal:
// over the whole input (not restarting for each image), redrawn in place as
// each page starts and at most ten times a second within it, and erased at
// the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
public:
    explicit Progress(bool wanted);
    ~Progress();  // erases the bar
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done`: the part of the input handled, 0 to 1, or -1 when not known
    // (a pipe): then the page and line are shown instead.
    void Update(int page, int totalPages, uint64_t line, double done);
    void Erase();

private:
    bool enabled_;
    bool shown_ = false;
    int page_ = 0;
    std::chrono::steady_clock::time_point next_;
};
