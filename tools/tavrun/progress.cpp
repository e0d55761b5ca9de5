// The bar is one line, redrawn with a carriage return.
#include "tools/tavrun/progress.h"

#include <unistd.h>

#include <cstdio>

Progress::Progress(bool wanted) : enabled_(wanted && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { Erase(); }

void Progress::Update(int page, int totalPages, uint64_t line, uint64_t lines) {
    if (!enabled_ || lines == 0) return;
    auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(100);
    constexpr int kWidth = 30;
    // Over the whole input when its pages are known, else over this page.
    double done = double(line) / double(lines);
    if (totalPages > 0) done = (page - 1 + done) / totalPages;
    int filled = static_cast<int>(done * kWidth);
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kWidth - filled), '.');
    std::string pages = totalPages > 0 ? std::to_string(page) + "/" + std::to_string(totalPages) : std::to_string(page);
    std::fprintf(stderr, "\rtavrun: page %s [%s] %3d%%", pages.c_str(), bar.c_str(), static_cast<int>(done * 100));
    std::fflush(stderr);
    shown_ = true;
}

void Progress::Erase() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}
