// Rows to run lists a 64-bit word at a time: a word's changes are the bits
// where it differs from itself shifted on by one pixel (the last pixel of
// the word before coming in at the top). A word of one colour that goes on
// the colour before costs a load and a compare, four such a compare of four. The changes of any other
// word are turned end for end, so that the first is the lowest set bit:
// counting trailing zeros finds each, and clearing the lowest set bit (one
// subtraction and an and) steps to the next without waiting for the count,
// where clearing a leading bit would wait on it at every change.
#include "tools/tavrun/run_lists.h"

#include <algorithm>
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

// Bit 63 to bit 0, bit 0 to bit 63.
inline uint64_t Reverse(uint64_t x) {
    x = __builtin_bswap64(x);
    x = (x >> 4 & 0x0F0F0F0F0F0F0F0Full) | (x & 0x0F0F0F0F0F0F0F0Full) << 4;
    x = (x >> 2 & 0x3333333333333333ull) | (x & 0x3333333333333333ull) << 2;
    return (x >> 1 & 0x5555555555555555ull) | (x & 0x5555555555555555ull) << 1;
}

// Writes the positions of the changes in `changes` (bit 63 is pixel
// `first`) from `out` on; returns the end.
inline int32_t* PutChanges(uint64_t changes, uint32_t first, int32_t* out) {
    for (uint64_t left = Reverse(changes); left != 0; left &= left - 1) {
        *out++ = static_cast<int32_t>(first + static_cast<uint32_t>(std::countr_zero(left)));
    }
    return out;
}

}  // namespace

void PackedRowToRunList(const uint8_t* row, uint32_t width, std::vector<int32_t>& runList) {
    // The list is gathered in room for the most a line can hold (a change at
    // every pixel), made once: a pointer's store per change, where a
    // vector's push_back would test its capacity at every one.
    thread_local std::vector<int32_t> room;
    if (room.size() < size_t{width} + 3) room.resize(size_t{width} + 3);
    int32_t* out = room.data();
    *out++ = 0;
    uint64_t before = 0;  // the pixel before the word, in bit 63; the line starts at bit value 0
    uint64_t fill = 0;    // a word all of that pixel's colour, in any byte order
    size_t words = width / 64;
    for (size_t i = 0; i < words;) {
        // Blank stretches four words at a time, with one test.
        if (words - i >= 4) {
            uint64_t a, b, c, d;
            std::memcpy(&a, row + 8 * i, 8);
            std::memcpy(&b, row + 8 * i + 8, 8);
            std::memcpy(&c, row + 8 * i + 16, 8);
            std::memcpy(&d, row + 8 * i + 24, 8);
            if (((a ^ fill) | (b ^ fill) | (c ^ fill) | (d ^ fill)) == 0) {
                i += 4;
                continue;
            }
        }
        for (size_t end = std::min(i + 4, words); i < end; ++i) {
            uint64_t raw;
            std::memcpy(&raw, row + 8 * i, 8);
            if (raw == fill) continue;
            uint64_t bits = LoadWord(row + 8 * i);
            out = PutChanges(bits ^ (bits >> 1 | before), static_cast<uint32_t>(i * 64), out);
            before = bits << 63;
            fill = 0 - (bits & 1);
        }
    }
    if (uint32_t pixels = width % 64; pixels != 0) {
        uint64_t bits = LoadTail(row + 8 * words, (pixels + 7) / 8);
        uint64_t changes = (bits ^ (bits >> 1 | before)) & ~(~uint64_t{0} >> pixels);  // padding bits ignored
        out = PutChanges(changes, static_cast<uint32_t>(words * 64), out);
    }
    *out++ = static_cast<int32_t>(width);
    *out++ = RUN_LIST_TERMINATOR;
    runList.assign(room.data(), out);
}

void InvertRow(uint8_t* row, uint32_t width) {
    size_t bytes = BytesPerRow(width);
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    if (width % 8 != 0 && bytes != 0) row[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
}
