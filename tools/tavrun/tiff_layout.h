// Checks of a TIFF page's stored data that need no decoding: what a page
// declares must be possible before a line of it is written, or a few bytes
// of tags would turn into gigabytes of made-up white output.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

// Why the current directory's pixel data cannot be what it declares, or "":
// a predictor on 1-bit samples (which libtiff cannot undo), or a strip or
// tile that starts past the end of the file or for which what is left of
// the file is too short even at the codec's best compression.
// `fileSize`: the input's size in bytes.
std::string StoredDataProblem(TIFF* tiff, uint32_t width, uint32_t height, uint16_t bitsPerSample, uint16_t compression,
                              uint64_t fileSize);
