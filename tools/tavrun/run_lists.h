// Packed 1-bit rows and run lists, as the tool's source and sinks need them.
// A packed row has one bit per pixel, most significant bit first, and
// (width + 7) / 8 bytes; bits past the width are padding and never read.
// A run list is what a MSG_DATA chunk carries: element 0 is 0, then the
// positions at which the bit value changes (starting from bit value 0 at
// pixel 0), then the width, then RUN_LIST_END (-1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int32_t RUN_LIST_TERMINATOR = -1;

// The widest image the tool accepts. Every position then fits in 24 bits,
// so no four bytes of a run list other than its terminator read as -1, not
// even across two elements, and a chunk cut anywhere is never mistaken for
// the end of a line.
inline constexpr int64_t MAX_WIDTH = (int64_t{1} << 24) - 1;

inline size_t BytesPerRow(uint32_t width) { return (size_t{width} + 7) / 8; }

void PackedRowToRunList(const uint8_t* row, uint32_t width, std::vector<int32_t>& runList);

// Flips every pixel of a packed row; padding bits stay 0.
void InvertRow(uint8_t* row, uint32_t width);
