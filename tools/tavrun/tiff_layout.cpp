// A codec packs at most so many pixels into a byte; the bounds below are
// generous (the most any input can reach, not what real files do), so
// that only impossible pages are refused.
#include "tools/tavrun/tiff_layout.h"

#include <algorithm>

#include "tools/tavrun/tiff_support.h"

namespace {

// The fewest bytes in which `compression` can store `rows` lines of
// `rowBytes` bytes each.
uint64_t FewestBytes(uint16_t compression, uint64_t rows, uint64_t rowBytes) {
    uint64_t bytes = rows * rowBytes;
    switch (compression) {
    case COMPRESSION_NONE: return bytes;
    // Every line, even a white one, takes at least one bit.
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return rows / 8;
    // Two bytes for a run of 128 repeated bytes, each line on its own.
    case COMPRESSION_PACKBITS: return rows * 2 * ((rowBytes + 127) / 128);
    // A code of at least 9 bits stands for at most 4096 bytes.
    case COMPRESSION_LZW: return bytes / 4096;
    // Deflate's longest match, 258 bytes, in at least 2 bits.
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return bytes / 1032;
    default: return 0;  // no bound known
    }
}

}  // namespace

std::string StoredDataProblem(TIFF* tiff, uint32_t width, uint32_t height, uint16_t bitsPerSample, uint16_t compression,
                              uint64_t fileSize) {
    uint16_t predictor = 1;
    if (bitsPerSample == 1 && TIFFGetField(tiff, TIFFTAG_PREDICTOR, &predictor) && predictor != 1) {
        TakeTiffError();
        return "Predictor " + std::to_string(predictor) + " on 1-bit samples, which cannot be decoded";
    }
    TakeTiffError();
    bool tiled = TIFFIsTiled(tiff) != 0;
    uint32_t stripRows = height;
    uint64_t rowBytes = (uint64_t{width} * bitsPerSample + 7) / 8;
    if (tiled) {
        uint32_t tileWidth = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &stripRows);
        rowBytes = (uint64_t{tileWidth} * bitsPerSample + 7) / 8;
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &stripRows);
        stripRows = std::clamp<uint32_t>(stripRows, 1, height);
    }
    const char* what = tiled ? "tile " : "strip ";
    uint32_t count = TIFFNumberOfStrips(tiff);
    for (uint32_t strile = 0; strile < count; ++strile) {
        uint64_t rows = tiled ? stripRows : std::min<uint64_t>(stripRows, height - uint64_t{strile} * stripRows);
        if (!tiled && uint64_t{strile} * stripRows >= height) break;
        uint64_t offset = TIFFGetStrileOffset(tiff, strile);
        uint64_t fewest = FewestBytes(compression, rows, rowBytes);
        std::string name = what + std::to_string(strile + 1) + " of " + std::to_string(count);
        if (offset >= fileSize && (fewest > 0 || TIFFGetStrileByteCount(tiff, strile) > 0)) {
            TakeTiffError();
            return name + " starts at byte " + std::to_string(offset) + ", past the end of the file (" +
                   std::to_string(fileSize) + " bytes)";
        }
        uint64_t left = offset < fileSize ? fileSize - offset : 0;
        if (left < fewest) {
            TakeTiffError();
            std::string codec = compression == COMPRESSION_NONE ? "uncompressed" : CompressionName(compression);
            return name + " needs at least " + std::to_string(fewest) + " bytes (" + codec + "), but the file ends " +
                   std::to_string(left) + " bytes after its start";
        }
    }
    TakeTiffError();
    return "";
}
