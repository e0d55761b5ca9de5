// Run-list to bitmap conversion: the filter's only work on pixels. Pure: it
// reads a list, writes bytes into a buffer it is given, and knows nothing of
// messages, links or allocation.
//
// Run list: signed 32-bit little-endian elements, read without any alignment
// assumption.
//
//   element 0      a position, read only in the opposite polarity (firstIndex 0)
//   element 1 ...  transitions: pixel positions where the colour changes
//   last           RUN_LIST_END (-1); only this exact value ends the list
//
// The runs alternate colour 0, 1, 0, ... starting with colour 0 at pixel 0.
// Colour 0 is a 0 bit. The run that starts at the last transition L is not
// drawn: pixels from L to the end of their byte are 0.
//
// Packed line: pixel x is bit 7 - (x mod 8) of byte x / 8. A 32-pixel group
// is one little-endian word, so pixel p of a group is word bit
// 8 * (p / 8) + 7 - (p mod 8):
//
//   pixel  0 ....... 7 | 8 ...... 15 | 16 ..... 23 | 24 ..... 31
//   bit    7 ....... 0 | 15 ....... 8 | 23 ...... 16 | 31 ...... 24
//
// Hostile lists are drawn as far as they are sound: a list without a
// terminator ends at its last whole element, a position below the one before
// it counts as equal to it (so a negative one counts as the previous
// position), and nothing beyond the output's capacity is drawn. Exactly
// ceil(L' / 8) bytes are written, L' being the last position so clamped; no
// other byte is read from or written to the output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int32_t RUN_LIST_END = -1;

// The group word with just pixel p (0 to 8 * sizeof(W) - 1) set.
template <class W>
constexpr W GroupPixelBit(unsigned p) {
    return W(1) << (8 * (p / 8) + 7 - p % 8);
}

// The group word with pixels p to the group's end set.
template <class W>
constexpr W GroupFillFrom(unsigned p) {
    W word = 0;
    for (unsigned q = p; q < 8 * sizeof(W); ++q) word |= GroupPixelBit<W>(q);
    return word;
}

// Slot k stands for pixel 31 - k of a group. fillMasks[k] covers the group
// from pixel 31 - k to its end; clearMasks[k] is its complement.
inline constexpr std::array<uint32_t, 32> fillMasks = [] {
    std::array<uint32_t, 32> masks{};
    for (unsigned k = 0; k < 32; ++k) masks[k] = GroupFillFrom<uint32_t>(31 - k);
    return masks;
}();

inline constexpr std::array<uint32_t, 32> clearMasks = [] {
    std::array<uint32_t, 32> masks{};
    for (unsigned k = 0; k < 32; ++k) masks[k] = ~fillMasks[k];
    return masks;
}();

static_assert(fillMasks[0] == 0x01000000u && fillMasks[7] == 0xFF000000u);
static_assert(fillMasks[8] == 0xFF010000u && fillMasks[24] == 0xFFFFFF01u);
static_assert(fillMasks[31] == 0xFFFFFFFFu && clearMasks[24] == 0x000000FEu);

// Converts the run list of `elementCount` elements at `runList`, reading
// transitions from element `firstIndex` on (1: normal polarity, 0: opposite),
// into `output`, which holds `outputCapacity` bytes. Returns the bytes written.
// Runs the tier of the conversion chosen for this CPU once per process
// (convert/run_list_tiers.h); every tier writes the same bytes.
size_t ConvertRunList(const void* runList, size_t elementCount, size_t firstIndex,
                      uint8_t* output, size_t outputCapacity);

// The same conversion done as the straightforward group-by-group walk with
// the two mask tables, one 32-bit group at a time. Writes the same bytes as
// ConvertRunList; kept as the reference the fast one is measured against.
size_t ConvertRunListByGroups(const void* runList, size_t elementCount, size_t firstIndex,
                              uint8_t* output, size_t outputCapacity);
