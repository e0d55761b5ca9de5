// 1-bit palette TIFF pages whose two colours are black and white, in either
// order: read as the photometric interpretation that the order amounts to.
#pragma once

#include <tiffio.h>

#include <string>

// Sets `photometric` to PHOTOMETRIC_MINISWHITE when entry 0 is white, to
// PHOTOMETRIC_MINISBLACK when it is black, and returns ""; for any other
// palette returns why the page is not bilevel.
std::string BilevelPalettePhotometric(TIFF* tiff, uint16_t& photometric);
