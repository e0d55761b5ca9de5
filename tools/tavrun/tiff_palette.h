// 1-bit palette TIFF pages whose two colours are black and white, in either
// order: read as the photometric interpretation that the order amounts to.
#pragma once

#include <tiffio.h>

#include <string>

// PHOTOMETRIC_MINISWHITE when entry 0 is white, PHOTOMETRIC_MINISBLACK when
// it is black; any other palette fails as not bilevel, after `where`.
uint16_t BilevelPalettePhotometric(TIFF* tiff, const std::string& where);
