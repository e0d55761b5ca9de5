// The conversion as its definition reads, one pixel at a time: a pixel below
// the last transition is 1 exactly when an odd number of transitions are at
// or before it, and the pixels from the last transition to the end of its
// byte are 0. Lists outside the rules are clamped as the real conversion
// clamps them. Slow on purpose; the tests, benchmarks and fuzzers compare
// against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The transitions the conversion draws: from element `firstIndex` up to the
// terminator or the list's end, each raised to the one before it and held
// within the output's pixels.
std::vector<int32_t> ModelTransitions(const void* runList, size_t elementCount, size_t firstIndex,
                                      size_t outputCapacity);

// Writes the packed line into `output` and returns the bytes written.
size_t ModelConvert(const void* runList, size_t elementCount, size_t firstIndex, uint8_t* output,
                    size_t outputCapacity);
