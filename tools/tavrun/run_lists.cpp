// Rows to run lists a 64-bit word at a time: a word's changes are the bits
// where it differs from itself shifted on by one pixel (the last pixel of
// the word before coming in at the top), found one after another by
// counting leading zeros. A word without changes costs a load and a test.
#include "tools/tavrun/run_lists.h"

#include <bit>
#include <cstring>

namespace {

// Eight bytes of the row as one word, pixel 0 of the eight at bit 63.
inline uint64_t LoadWord(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

// The last 1 to 8 bytes of a row, likewise, the missing bytes 0.
inline uint64_t LoadTail(const uint8_t* bytes, size_t count) {
    uint64_t word = 0;
    for (size_t i = 0; i < count; ++i) word |= uint64_t{bytes[i]} << (56 - 8 * i);
    return word;
}

// Appends the positions of the changes in `changes` (bit 63 is pixel `first`).
inline void AppendChanges(uint64_t changes, uint32_t first, std::vector<int32_t>& runList) {
    while (changes != 0) {
        int offset = std::countl_zero(changes);
        runList.push_back(static_cast<int32_t>(first + static_cast<uint32_t>(offset)));
        changes &= ~(uint64_t{1} << 63 >> offset);
    }
}

}  // namespace

void PackedRowToRunList(const uint8_t* row, uint32_t width, std::vector<int32_t>& runList) {
    runList.clear();
    runList.push_back(0);
    uint64_t before = 0;  // the pixel before the word, in bit 63; the line starts at bit value 0
    uint32_t first = 0;
    for (; width - first >= 64; first += 64, row += 8) {
        uint64_t word = LoadWord(row);
        uint64_t changes = word ^ (word >> 1 | before);
        before = word << 63;
        if (changes != 0) AppendChanges(changes, first, runList);
    }
    if (uint32_t pixels = width - first; pixels != 0) {
        uint64_t word = LoadTail(row, (pixels + 7) / 8);
        uint64_t changes = (word ^ (word >> 1 | before)) & ~(~uint64_t{0} >> pixels);  // padding bits ignored
        AppendChanges(changes, first, runList);
    }
    runList.push_back(static_cast<int32_t>(width));
    runList.push_back(RUN_LIST_TERMINATOR);
}

void InvertRow(uint8_t* row, uint32_t width) {
    size_t bytes = BytesPerRow(width);
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    if (width % 8 != 0 && bytes != 0) row[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
}
