// 8-bit grey TIFF pages whose pixels are only black and white, read as
// bilevel: a scanner's "grey" output of a bilevel page, or netpbm's. Each
// sample 0 or 255 becomes a bit (255 a 1 bit, so that the page's
// photometric interpretation means what it did); a page holding any other
// value is not bilevel, and is found so before a line of it goes out.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

// Why the current directory's 8-bit grey page cannot be read as bilevel,
// or "": in tiles, over the memory cap, or a value other than 0 and 255
// (every line is read to know). Damage is left to the real reading.
std::string GreyPageProblem(TIFF* tiff, uint32_t width, uint32_t height);

// Packs a line of 8-bit samples (only 0 and 255) into bits, 255 a 1 bit.
void PackGreyRow(const uint8_t* grey, uint32_t width, uint8_t* packed);
