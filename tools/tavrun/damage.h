// What the tool does with damaged input. With --strict every fault ends the
// run (today's all-or-nothing). Otherwise, as tiffcp does, the readers
// convert what can be decoded and tell the log: each damaged line, or run of
// consecutive damaged lines, is reported once on standard error, and each
// page that cannot be converted at all is skipped and reported; the run then
// ends with EXIT_DAMAGED.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class DamageLog {
public:
    DamageLog(bool strict, bool quiet) : strict_(strict), quiet_(quiet) {}
    ~DamageLog() { Flush(); }  // a run that fails still shows what it found
    DamageLog(const DamageLog&) = delete;
    DamageLog& operator=(const DamageLog&) = delete;

    bool Strict() const { return strict_; }
    // Called before a report is printed (the progress bar erases itself).
    void SetBeforeReport(std::function<void()> hook) { beforeReport_ = std::move(hook); }

    // Line `line` (from 1) of page `page` of `file` could not be decoded as
    // stored; `reason` as libtiff said it. A ToolError when strict.
    void DamagedLine(const std::string& file, int page, uint32_t line, const std::string& reason);
    // The page is left out of the output. A ToolError when strict.
    void SkippedPage(const std::string& file, int page, const std::string& reason);
    // The input ends here: the rest cannot be found. A ToolError when strict.
    void LostRest(const std::string& file, int page, const std::string& reason);
    // The chain of pages loops back after page `page`: a warning, since
    // every page was read once; not counted as damage.
    void LoopedBack(const std::string& file, int page);
    // Prints the run of damaged lines still held back.
    void Flush();

    bool Any() const { return count_ != 0; }

private:
    void Report(const std::string& message);

    bool strict_;
    bool quiet_;
    std::function<void()> beforeReport_;
    uint64_t count_ = 0;
    // The run of damaged lines not printed yet.
    std::string file_;
    int page_ = 0;
    uint32_t first_ = 0;
    uint32_t last_ = 0;
    std::string reason_;
};
