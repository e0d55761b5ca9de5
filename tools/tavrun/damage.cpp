// Reports go to standard error as "tavrun: FILE: page P, line L: reason",
// consecutive lines of one page in one report.
#include "tools/tavrun/damage.h"

#include <cstdio>

#include "tools/tavrun/tool_error.h"

void DamageLog::DamagedLine(const std::string& file, int page, uint32_t line, const std::string& reason) {
    std::string where = file + ": page " + std::to_string(page) + ", line " + std::to_string(line);
    if (strict_) Fail(EXIT_BAD_INPUT, where + ": " + reason);
    ++count_;
    // Lines decoded with damage go in one report, whatever each one's
    // message; lines lost for another reason in another.
    auto decoded = [](const std::string& text) { return text.rfind("damaged data: ", 0) == 0; };
    bool sameKind = reason == reason_ || (decoded(reason) && decoded(reason_));
    if (first_ != 0 && page == page_ && file == file_ && line == last_ + 1 && sameKind) {
        last_ = line;
        return;
    }
    // The held run must be printed before its fields are overwritten, or it would be lost.
    Flush();
    file_ = file;
    page_ = page;
    first_ = last_ = line;
    // A merged run is reported with the reason of its first line.
    reason_ = reason;
}

void DamageLog::SkippedPage(const std::string& file, int page, const std::string& reason) {
    if (strict_) Fail(EXIT_BAD_INPUT, file + ": page " + std::to_string(page) + ": " + reason);
    ++count_;
    // Printing the held run first keeps reports in the order the damage was found.
    Flush();
    Report(file + ": page " + std::to_string(page) + " skipped: " + reason);
}

void DamageLog::LostRest(const std::string& file, int page, const std::string& reason) {
    if (strict_) Fail(EXIT_BAD_INPUT, file + ": page " + std::to_string(page) + ": " + reason);
    ++count_;
    Flush();
    Report(file + ": page " + std::to_string(page) + " and any after it cannot be read: " + reason);
}

void DamageLog::LoopedBack(const std::string& file, int page) {
    Flush();
    Report(file + ": warning: the chain of pages loops back to an earlier page after page " + std::to_string(page) +
           "; each page is converted once");
}

void DamageLog::Flush() {
    // Lines count from 1, so 0 marks that no run is held, and a repeated call prints nothing.
    if (first_ == 0) return;
    std::string lines = first_ == last_ ? "line " + std::to_string(first_)
                                        : "lines " + std::to_string(first_) + "-" + std::to_string(last_);
    Report(file_ + ": page " + std::to_string(page_) + ", " + lines + ": " + reason_);
    first_ = last_ = 0;
}

void DamageLog::Report(const std::string& message) {
    // Quiet drops the hook and the text, but the damage has already been counted, so Any() still
    // tells of it.
    if (quiet_) return;
    if (beforeReport_) beforeReport_();
    std::fprintf(stderr, "tavrun: %s\n", message.c_str());
}
