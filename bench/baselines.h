// The simple conversions the benchmarks hold the real one against: each run
// drawn on its own, its edge bytes bit by bit and its inside with memset;
// and the line cleared whole, then each run of colour 1 set, the way some
// decoders fill sparse rows. They read the bytes they draw into, so they
// are yardsticks, not replacements.
#pragma once

#include <cstddef>
#include <cstdint>

// Same signature and bytes as ConvertRunList for lists within the rules
// (ascending, terminated, within the capacity).
size_t ConvertRunListByMemset(const void* runList, size_t elementCount, size_t firstIndex,
                              uint8_t* output, size_t outputCapacity);

// The line cleared up to its last transition, then each run of colour 1 set.
size_t ConvertRunListByClearing(const void* runList, size_t elementCount, size_t firstIndex,
                                uint8_t* output, size_t outputCapacity);
