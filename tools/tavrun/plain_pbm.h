// Plain PBM (P1) rows, as netpbm writes them: a digit per pixel, 1 black,
// lines of at most 70 characters, each row starting on a line of its own.
#pragma once

#include <cstdint>
#include <string>

// `digits` becomes the text of one row of `width` pixels, packed most
// significant bit first with 1 bits black, ending in a newline.
void WritePlainPbmRow(const uint8_t* black, uint32_t width, std::string& digits);
