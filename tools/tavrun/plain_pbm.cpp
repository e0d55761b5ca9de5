/*
 * Turns one packed row into text digits, reusing the caller's string.
 */
#include "tools/tavrun/plain_pbm.h"

namespace {
constexpr uint32_t kDigitsPerLine = 70;
}

void WritePlainPbmRow(const uint8_t* black, uint32_t width, std::string& digits) {
    digits.clear();
    digits.reserve(width + width / kDigitsPerLine + 1);
    for (uint32_t x = 0; x < width; ++x) {
        // At width 140 only x = 70 breaks; the final newline ends the second line.
        if (x != 0 && x % kDigitsPerLine == 0) digits += '\n';
        digits += (black[x / 8] >> (7 - x % 8)) & 1 ? '1' : '0';
    }
    digits += '\n';
}
