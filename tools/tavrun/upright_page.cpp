// Upright pixel (x, y) of a page stored W x H comes from stored column c,
// row r, where for each orientation (TIFF's terms: where row 0 and column 0
// of the stored image lie when it is shown):
//   2 top, right:     c = W-1-x  r = y        5 left, top:      c = y      r = x
//   3 bottom, right:  c = W-1-x  r = H-1-y    6 right, top:     c = y      r = H-1-x
//   4 bottom, left:   c = x      r = H-1-y    7 right, bottom:  c = W-1-y  r = H-1-x
//                                             8 left, bottom:   c = W-1-y  r = x
#include "tools/tavrun/upright_page.h"

#include <algorithm>
#include <cstring>

#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/sources.h"
#include "tools/tavrun/tool_error.h"

std::string OrientationText(uint16_t orientation) {
    static const char* const kTexts[] = {
        "row 0 top, column 0 left",    "row 0 top, column 0 right",  "row 0 bottom, column 0 right",
        "row 0 bottom, column 0 left", "row 0 left, column 0 top",   "row 0 right, column 0 top",
        "row 0 right, column 0 bottom", "row 0 left, column 0 bottom",
    };
    if (orientation < 1 || orientation > 8) return "unknown";
    return kTexts[orientation - 1];
}

void UprightPage::Begin(uint32_t width, uint32_t height, uint16_t orientation, const std::string& output, int pageNumber) {
    uint64_t bytes = uint64_t{BytesPerRow(width)} * height;
    if (bytes > MAX_PAGE_BUFFER_BYTES) {
        Fail(EXIT_BAD_INPUT, output + ": page " + std::to_string(pageNumber) + " is stored turned (Orientation " +
                                 std::to_string(orientation) + ") and needs " + std::to_string(bytes) +
                                 " bytes to be turned upright, more than the 256 MiB tavrun holds of a page; "
                                 "--stored-order writes it as stored");
    }
    width_ = width;
    height_ = height;
    orientation_ = orientation;
    transposed_ = orientation >= 5;
    rowBytes_ = BytesPerRow(width);
    added_ = 0;
    stored_.assign(size_t(bytes), 0);
    row_.assign(BytesPerRow(Width()), 0);
}

void UprightPage::AddRow(const uint8_t* row) {
    if (added_ < height_) std::memcpy(stored_.data() + size_t{added_++} * rowBytes_, row, rowBytes_);
}

const std::vector<uint8_t>& UprightPage::Row(uint32_t y) {
    std::fill(row_.begin(), row_.end(), uint8_t{0});
    uint32_t width = Width();
    if (orientation_ == 4) {
        std::memcpy(row_.data(), stored_.data() + size_t{height_ - 1 - y} * rowBytes_, rowBytes_);
        if (width % 8 != 0) row_.back() &= static_cast<uint8_t>(0xFF00u >> (width % 8));
        return row_;
    }
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t c = 0;
        uint32_t r = 0;
        switch (orientation_) {
        case 2: c = width_ - 1 - x; r = y; break;
        case 3: c = width_ - 1 - x; r = height_ - 1 - y; break;
        case 5: c = y; r = x; break;
        case 6: c = y; r = height_ - 1 - x; break;
        case 7: c = width_ - 1 - y; r = height_ - 1 - x; break;
        case 8: c = width_ - 1 - y; r = x; break;
        default: c = x; r = y; break;
        }
        if (Pixel(c, r)) row_[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
    return row_;
}
