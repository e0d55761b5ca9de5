// The file the TIFF sink writes: classic TIFF, whose offsets are 32-bit;
// BigTIFF with -8, or once a page could take the file past 4 GiB (the
// pages already written are then copied into a BigTIFF file, strip by strip
// as they were coded); with -a, the pages of the existing OUTPUT first.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

#include "tools/tavrun/sinks.h"

class OutputFile;

// libtiff's TIFFOpen for a path in UTF-8 (on Windows through the wide
// functions, so that any name and long paths work).
TIFF* OpenTiffFile(const std::string& path, const char* mode);

// Opens output.WritePath() for writing; with options.append and an
// existing OUTPUT, a copy of it to add pages to, whose pages are counted
// in `pagesBefore`. A ToolError (exit 5) naming the output when that fails.
TIFF* OpenTiffOutput(const OutputFile& output, const WriteOptions& options, int& pagesBefore);

// The most bytes a page can take in the file, coded with `compression`,
// with its directory.
uint64_t PageBytesBound(uint32_t width, uint32_t height, uint16_t compression);

// Between pages: when the next page, of at most `pageBytes` bytes, could
// take a classic file past its limit, `tiff` is closed and replaced by a
// BigTIFF file at the same path holding the same pages. Refused (exit 5)
// when appending, since the existing pages are not tavrun's to copy.
void BigTiffIfNeeded(TIFF*& tiff, const std::string& writePath, const std::string& name, bool append,
                     uint64_t pageBytes);
