// The fill function has no user pointer: it reaches the FaxStrips decoding
// a strip through one pointer, set while the strip is decoded (the tool
// decodes one strip at a time). libtiff hands it each line's place in the
// strip's buffer, which tells the line. The runs are treated as libtiff's
// own fill function treats them, in place too, since the decoder reads
// them back as the next line's reference: an odd count gets a 0 run
// appended, and a run reaching past the width is cut at the width.
#include "tools/tavrun/tiff_fax_runs.h"

#include <algorithm>

#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/sources.h"
#include "tools/tavrun/tiff_support.h"

namespace {

FaxStrips* decoding = nullptr;

// Run lists kept for one strip at most, in elements; past it the lines are
// painted into the strip's buffer (a strip of fine detail is then no larger
// in memory than its pixels).
constexpr size_t kRunBudget = MAX_PAGE_BUFFER_BYTES / sizeof(int32_t) / 4;

}  // namespace

void FillFromRuns(unsigned char* buffer, uint32_t* runs, uint32_t* end, uint32_t width) {
    if (decoding != nullptr) decoding->Fill(buffer, runs, end, width);
}

FaxStrips::~FaxStrips() {
    if (decoding == this) decoding = nullptr;
}

bool FaxStrips::Install(TIFF* tiff, uint16_t compression, uint32_t width, uint32_t height, uint8_t white,
                        uint64_t fileSize) {
    bool ccitt = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
                 compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
    if (!ccitt || TIFFIsTiled(tiff)) return false;
    FillFunction paint = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_FAXFILLFUNC, &paint) != 1 || paint == nullptr) return false;
    FillFunction fill = &FillFromRuns;
    if (TIFFSetField(tiff, TIFFTAG_FAXFILLFUNC, fill) != 1) return false;
    uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    tmsize_t scanline = TIFFScanlineSize(tiff);
    TakeTiffError();
    if (scanline <= 0) return false;
    tiff_ = tiff;
    paint_ = paint;
    width_ = width;
    height_ = height;
    rowsPerStrip_ = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    white_ = white;
    fileSize_ = fileSize;
    scanlineBytes_ = size_t(scanline);
    // The caller checked that a strip of these lines fits the page buffer.
    stripBytes_ = scanlineBytes_ * rowsPerStrip_;
    // Kept from page to page: fresh memory for every page costs the system
    // more than the decoding of its lines.
    if (stripBytes_ > stripCapacity_) {
        strip_.reset(new uint8_t[stripBytes_]);
        stripCapacity_ = stripBytes_;
    }
    whiteRow_.assign(std::max(scanlineBytes_, BytesPerRow(width)), white);
    stripDecoded_ = false;
    return true;
}

FaxStrips::Line FaxStrips::Read(uint32_t row, std::vector<int32_t>& runList, std::string& reason) {
    if (!stripDecoded_ || row < stripFirstRow_ || row >= stripFirstRow_ + stripRows_) DecodeStrip(row / rowsPerStrip_);
    uint32_t k = row - stripFirstRow_;
    const RowState& state = rows_[k];
    switch (state.kind) {
    case RowState::Runs: {
        size_t begin = k == 0 ? 0 : rows_[k - 1].end;
        runList.assign(positions_.data() + begin, positions_.data() + state.end);
        break;
    }
    case RowState::Painted: PackedRowToRunList(strip_.get() + size_t{k} * scanlineBytes_, width_, runList); break;
    case RowState::Missing:
        PackedRowToRunList(whiteRow_.data(), width_, runList);
        reason = stripError_;
        return Line::Lost;
    }
    if (state.message.empty()) return Line::Good;
    reason = "damaged data: " + state.message;
    return Line::Damaged;
}

void FaxStrips::DecodeStrip(uint32_t strip) {
    stripFirstRow_ = strip * rowsPerStrip_;
    stripRows_ = std::min(rowsPerStrip_, height_ - stripFirstRow_);
    stripDecoded_ = true;
    rows_.assign(stripRows_, RowState{});
    used_ = 0;
    stripError_.clear();

    TakeTiffError();
    TiffDecodingGuard guard;
    TakeDecodingMessage();
    decoding = this;
    uint64_t offset = TIFFGetStrileOffset(tiff_, strip);
    uint64_t count = TIFFGetStrileByteCount(tiff_, strip);
    if (offset < fileSize_ && count > fileSize_ - offset) {
        // A byte count that runs past the end of the file: what the file
        // holds of the strip is decoded, as if the count had said so.
        raw_.resize(size_t(fileSize_ - offset));
        tmsize_t got = TIFFReadRawStrip(tiff_, strip, raw_.data(), tmsize_t(raw_.size()));
        if (got == tmsize_t(raw_.size())) {
            TIFFReadFromUserBuffer(tiff_, strip, raw_.data(), got, strip_.get(), tmsize_t(stripRows_ * scanlineBytes_));
        }
        std::vector<uint8_t>().swap(raw_);
    } else {
        TIFFReadEncodedStrip(tiff_, strip, strip_.get(), tmsize_t(stripRows_ * scanlineBytes_));
    }
    decoding = nullptr;
    std::string after = TakeDecodingMessage();
    std::string error = TakeTiffError();
    uint32_t decoded = 0;
    while (decoded < stripRows_ && rows_[decoded].kind != RowState::Missing) ++decoded;
    if (decoded == stripRows_) {
        if (!after.empty() && rows_.back().message.empty()) rows_.back().message = after;
        return;
    }
    // What the decoder said after its last line, else why the read failed.
    std::string why = after.empty() ? error : "damaged data: " + after;
    stripError_ = "left white: the strip's coded data ends early" + (why.empty() ? "" : " (" + why + ")");
}

void FaxStrips::Fill(unsigned char* buffer, uint32_t* runs, uint32_t* end, uint32_t width) {
    uintptr_t base = reinterpret_cast<uintptr_t>(strip_.get());
    uintptr_t at = reinterpret_cast<uintptr_t>(buffer) - base;  // wraps round when below the strip
    if (reinterpret_cast<uintptr_t>(buffer) < base || at % scanlineBytes_ != 0 || at / scanlineBytes_ >= stripRows_ ||
        width != width_) {
        return;  // not a line of the strip being decoded: nothing to take
    }
    RowState& state = rows_[at / scanlineBytes_];
    state.message = TakeDecodingMessage();
    if (used_ + width + 3 <= kRunBudget) {
        KeepRuns(runs, end, width);
        state.kind = RowState::Runs;
        state.end = used_;
        return;
    }
    paint_(buffer, runs, end, width);
    state.kind = RowState::Painted;
}

void FaxStrips::KeepRuns(uint32_t* runs, uint32_t* end, uint32_t width) {
    if ((end - runs) & 1) *end++ = 0;
    // A change at every pixel at most, with 0, the width and -1. The room
    // grows and stays: filling it afresh for every line would cost more than
    // the decoding.
    size_t need = used_ + size_t{width} + 3;
    if (positions_.size() < need) positions_.resize(std::min(std::max(need, positions_.size() * 2), kRunBudget));
    int32_t* out = positions_.data() + used_;
    int32_t* first = out;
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
    used_ += size_t(out - first);
}
