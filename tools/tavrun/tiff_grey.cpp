/*
 * Scans a whole 8-bit page for samples other than 0 and 255, and packs lines that hold only those
 * two into one bit per pixel. The scan keeps nothing it decodes, so a page that passes is decoded
 * again when its lines are read.
 */
#include "tools/tavrun/tiff_grey.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/sources.h"
#include "tools/tavrun/tiff_support.h"

std::string GreyPageProblem(TIFF* tiff, uint32_t width, uint32_t height) {
    if (TIFFIsTiled(tiff)) return "not bilevel (8 bits per sample, in tiles; 8-bit grey is read in strips only)";
    uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A RowsPerStrip larger than the page counts as one strip of height lines: 20000 x 20000
    // pixels in one strip make 400000000 bytes, over the cap of 268435456.
    uint64_t stripBytes = uint64_t{width} * std::min(std::max<uint32_t>(rowsPerStrip, 1), height);
    if (stripBytes > MAX_PAGE_BUFFER_BYTES) {
        return "a strip of 8-bit grey needs " + std::to_string(stripBytes) + " bytes, more than the " +
               std::to_string(MAX_PAGE_BUFFER_BYTES >> 20) + " MiB tavrun holds of a page";
    }
    tmsize_t scanline = TIFFScanlineSize(tiff);
    // The loop below reads width samples from row, so a shorter scanline, or a size of 0 from a
    // failed call, has to stop here.
    if (scanline < tmsize_t(width)) return "unusable 8-bit grey layout";
    std::vector<uint8_t> row(static_cast<size_t>(scanline));
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) break;  // reported when the page is read
        for (uint32_t x = 0; x < width; ++x) {
            if (row[x] != 0 && row[x] != 255) {
                TakeTiffError();
                return "not bilevel (8 bits per sample, and line " + std::to_string(y + 1) + " has grey " +
                       std::to_string(row[x]) + " at pixel " + std::to_string(x) + ")";
            }
        }
    }
    TakeTiffError();
    return "";
}

void PackGreyRow(const uint8_t* grey, uint32_t width, uint8_t* packed) {
    std::memset(packed, 0, BytesPerRow(width));
    for (uint32_t x = 0; x < width; ++x) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in packed[1].
        if (grey[x] == 255) packed[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
}
