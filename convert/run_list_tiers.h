// The forms of the conversion chosen by CPU ("tiers"). Each writes exactly
// the bytes of the scalar walk, the reference every other tier is tested
// against, for every list. ConvertRunList calls the best one the CPU runs,
// chosen once per process on its first call and kept in a pointer; the
// environment variable TAV_CONVERT_TIER (scalar, avx2) forces one the CPU
// runs, for tests and benchmarks. Tests, fuzzers and benchmarks call the
// tiers directly through ConversionTiers().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

using ConvertRunListProc = size_t (*)(const void* runList, size_t elementCount, size_t firstIndex,
                                      uint8_t* output, size_t outputCapacity);

struct ConversionTier {
    const char* name;
    ConvertRunListProc convert;  // null where this build has no such form
    uint32_t features;           // the CpuFeature bits it needs
};

// Every tier, the scalar walk first, then from the least to the most demanding.
std::span<const ConversionTier> ConversionTiers();

// Whether this CPU (and build) runs the tier.
bool TierRuns(const ConversionTier& tier);

// The tier ConvertRunList uses in this process: TAV_CONVERT_TIER's, when it
// names one that runs here, and otherwise the last one that runs.
const ConversionTier& SelectedConversionTier();

// The tiers themselves.
size_t ConvertRunListScalar(const void* runList, size_t elementCount, size_t firstIndex,
                            uint8_t* output, size_t outputCapacity);
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TAV_HAVE_AVX2_TIER 1
size_t ConvertRunListAvx2(const void* runList, size_t elementCount, size_t firstIndex,
                          uint8_t* output, size_t outputCapacity);
#endif
