// The fill function has no user pointer: it reaches the armed FaxRuns
// through one pointer, set while a line is being read (the tool decodes one
// line at a time). The runs are treated as libtiff's own fill function
// treats them, in place too, since the decoder reads them back as the next
// line's reference: an odd count gets a 0 run appended, and a run reaching
// past the width is cut at the width.
#include "tools/tavrun/tiff_fax_runs.h"

#include "tools/tavrun/run_lists.h"

namespace {
FaxRuns* armed = nullptr;
}

void FillFromRuns(unsigned char*, uint32_t* runs, uint32_t* end, uint32_t width) {
    if (armed != nullptr) armed->Runs(runs, end, width);
}

FaxRuns::~FaxRuns() {
    if (armed == this) armed = nullptr;
}

bool FaxRuns::Install(TIFF* tiff, uint16_t compression, uint32_t width) {
    bool ccitt = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
                 compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
    if (!ccitt || TIFFIsTiled(tiff)) return false;
    void (*fill)(unsigned char*, uint32_t*, uint32_t*, uint32_t) = &FillFromRuns;
    if (TIFFSetField(tiff, TIFFTAG_FAXFILLFUNC, fill) != 1) return false;
    room_.resize(size_t{width} + 3);  // a change at every pixel at most, with 0, the width and -1
    return true;
}

void FaxRuns::Arm() {
    armed = this;
    took_ = false;
}

bool FaxRuns::Take(std::vector<int32_t>& runList) {
    armed = nullptr;
    if (!took_) return false;
    runList.assign(room_.data(), room_.data() + size_);
    return true;
}

void FaxRuns::Runs(uint32_t* runs, uint32_t* end, uint32_t width) {
    if (room_.size() < size_t{width} + 3) return;  // not the page installed for: left to the bits
    if ((end - runs) & 1) *end++ = 0;
    int32_t* out = room_.data();
    *out++ = 0;
    // Pairs of runs, of bit value 0 then 1. A run of length 0 changes
    // nothing: a position is kept only where a run of the other bit value
    // than the pixel before starts, without a branch. x stays within the
    // width, so a run longer than the rest of the line is cut by one test.
    uint32_t x = 0;
    uint32_t one = 0;  // the pixel before x is 1
    for (uint32_t* run = runs; run < end; run += 2) {
        uint32_t zeros = run[0];  // read once: the stores below may alias the runs
        if (zeros > width - x) run[0] = zeros = width - x;
        *out = static_cast<int32_t>(x);
        out += (zeros != 0) & one;
        one &= zeros == 0;
        x += zeros;
        uint32_t ones = run[1];
        if (ones > width - x) run[1] = ones = width - x;
        *out = static_cast<int32_t>(x);
        out += (ones != 0) & (one ^ 1u);
        one |= ones != 0;
        x += ones;
    }
    *out++ = static_cast<int32_t>(width);
    *out++ = RUN_LIST_TERMINATOR;
    size_ = static_cast<size_t>(out - room_.data());
    took_ = true;
}
