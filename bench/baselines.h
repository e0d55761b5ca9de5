// The simple conversion the benchmarks hold the real one against: each run
// is drawn on its own, its edge bytes bit by bit and its inside with memset.
// It reads the bytes it draws into, so it is a yardstick, not a replacement.
#pragma once

#include <cstddef>
#include <cstdint>

// Same signature and bytes as ConvertRunList for lists within the rules
// (ascending, terminated, within the capacity).
size_t ConvertRunListByMemset(const void* runList, size_t elementCount, size_t firstIndex,
                              uint8_t* output, size_t outputCapacity);
