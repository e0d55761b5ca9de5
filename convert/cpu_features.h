// What the CPU this process runs on can do, read once from cpuid: one bit
// per instruction set that a conversion tier needs. Pure apart from the
// cpuid and xgetbv instructions; on other processors every bit is clear.
#pragma once

#include <cstdint>

enum CpuFeature : uint32_t {
    CPU_SSE2 = 1u << 0,
    CPU_PCLMULQDQ = 1u << 1,
    CPU_AVX2 = 1u << 2,  // with the operating system saving the ymm registers
    CPU_BMI2 = 1u << 3,
    CPU_MOVBE = 1u << 4,
    CPU_POPCNT = 1u << 5,
    // AVX-512, each with the operating system saving the opmask and zmm
    // registers as well as the ymm ones.
    CPU_AVX512F = 1u << 6,
    CPU_AVX512BW = 1u << 7,
    CPU_AVX512VL = 1u << 8,
    CPU_AVX512DQ = 1u << 9,
    CPU_AVX512VBMI = 1u << 10,
    CPU_AVX512VBMI2 = 1u << 11,
    CPU_GFNI = 1u << 12,
    CPU_VPCLMULQDQ = 1u << 13,  // the carry-less multiply on ymm and zmm registers
};

// The features of this CPU, read on the first call and kept.
uint32_t CpuFeatures();
