// The forms of the conversion chosen by CPU ("tiers"). Each writes exactly
// the bytes of the scalar walk, the reference every other tier is tested
// against, for every list. ConvertRunList calls the best one the CPU runs,
// chosen once per process on its first call and kept in a pointer; the
// environment variable TAV_CONVERT_TIER (scalar, or a vector tier's name)
// forces one the CPU runs, for tests and benchmarks. Tests, fuzzers and
// benchmarks call the tiers directly through ConversionTiers().
//
// Adding a tier: a row in TAV_VECTOR_TIERS and its TAV_TARGET_<name> below,
// its CPU features in cpu_features.h, and its own folder of code. Its forms
// draw only lists that the one gate has checked (convert/sound_list.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/cpu_features.h"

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

// The function ConvertRunList calls now: before its first call, the one
// that chooses; after it, the chosen tier's.
ConvertRunListProc ActiveConversion();

// The scalar walk: every CPU, every list.
size_t ConvertRunListScalar(const void* runList, size_t elementCount, size_t firstIndex,
                            uint8_t* output, size_t outputCapacity);

// The vector tiers, one row each, from the least to the most demanding: the
// name TAV_CONVERT_TIER takes, the function and the CPU features it needs.
// Each function of a tier is compiled for TAV_TARGET_<name>, the
// instruction sets that those features stand for, by TAV_TIER_TARGET(name).
// avx512 keeps avx2's sets, under which the gate is compiled, so that the
// gate's check inlines into its entry too.
#define TAV_TARGET_avx2 "avx2,pclmul,bmi2,movbe"
#define TAV_TARGET_avx512 TAV_TARGET_avx2 ",popcnt,avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi2,vpclmulqdq,gfni"
#define TAV_VECTOR_TIERS(TIER)                                                                  \
    TIER(avx2, ConvertRunListAvx2, CPU_AVX2 | CPU_PCLMULQDQ | CPU_BMI2 | CPU_MOVBE)            \
    TIER(avx512, ConvertRunListAvx512,                                                          \
         CPU_AVX2 | CPU_PCLMULQDQ | CPU_BMI2 | CPU_MOVBE | CPU_POPCNT | CPU_AVX512F | CPU_AVX512BW | \
             CPU_AVX512VL | CPU_AVX512DQ | CPU_AVX512VBMI2 | CPU_VPCLMULQDQ | CPU_GFNI)

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TAV_HAVE_VECTOR_TIERS 1
#define TAV_TIER_TARGET(name) __attribute__((target(TAV_TARGET_##name)))
// A tier's entry realigns the stack on 32 bits: a 32-bit Windows caller
// guarantees 4 bytes only, and the vector code keeps 32-byte locals.
#if defined(__i386__)
#define TAV_TIER_ENTRY(name) TAV_TIER_TARGET(name) __attribute__((force_align_arg_pointer))
#else
#define TAV_TIER_ENTRY(name) TAV_TIER_TARGET(name)
#endif

#define TAV_DECLARE_TIER(name, function, features)                                                     \
    size_t function(const void* runList, size_t elementCount, size_t firstIndex, uint8_t* output, \
                    size_t outputCapacity);
TAV_VECTOR_TIERS(TAV_DECLARE_TIER)
#undef TAV_DECLARE_TIER
#endif
