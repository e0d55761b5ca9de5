// The bar is one line, redrawn with a carriage return.
#include "tools/tavrun/progress.h"

#include <cstdio>

#include "tools/tavrun/platform.h"

// Draws one status line on standard error, and does nothing when that is not a terminal or no bar
// is wanted. Update redraws the line and notes that it is shown; Erase, which the destructor calls
// too, wipes it just when that note is set.
Progress::Progress(bool wanted) : enabled_(wanted && platform::IsTerminal(stderr)) {}

Progress::~Progress() { Erase(); }

void Progress::Update(int page, int totalPages, uint64_t line, double done) {
    if (!enabled_) return;
    // Every page is shown as it starts; within a page, ten times a second.
    auto now = std::chrono::steady_clock::now();
    if (now < next_ && page == page_) return;
    next_ = now + std::chrono::milliseconds(100);
    page_ = page;
    std::string pages = totalPages > 0 ? std::to_string(page) + "/" + std::to_string(totalPages) : std::to_string(page);
    if (done < 0) {
        std::fprintf(stderr, "\rtavrun: page %s, line %llu\033[K", pages.c_str(), static_cast<unsigned long long>(line));
    } else {
        constexpr int kWidth = 30;
        // done must not exceed 1, or the count of dots goes negative and turns into a huge size_t;
        // 0.5 gives 15 of each sign.
        int filled = static_cast<int>(done * kWidth);
        std::string bar(size_t(filled), '#');
        bar.append(size_t(kWidth - filled), '.');
        std::fprintf(stderr, "\rtavrun: page %s [%s] %3d%%", pages.c_str(), bar.c_str(), static_cast<int>(done * 100));
    }
    std::fflush(stderr);
    shown_ = true;
}

void Progress::Erase() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}
