// The features come from cpuid leaves 1 and 7; AVX2 counts only when the
// operating system saves the ymm registers on a switch (OSXSAVE and XCR0's
// SSE and AVX state bits), and AVX-512 only when it saves the opmask and
// both halves of the zmm registers too (XCR0's bits 5 to 7), since
// otherwise the instructions fault.
#include "convert/cpu_features.h"

#include <atomic>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define TAV_X86 1
#endif

namespace {

constexpr uint32_t kUnread = 1u << 31;  // no feature has this bit

#ifdef TAV_X86
// xgetbv by its encoding: the intrinsic needs a target attribute of its own.
uint64_t ExtendedControlRegister0() {
    uint32_t low, high;
    asm(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
    return uint64_t(high) << 32 | low;
}
#endif

uint32_t ReadFeatures() {
    uint32_t features = 0;
#ifdef TAV_X86
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
    if (edx & bit_SSE2) features |= CPU_SSE2;
    if (ecx & bit_PCLMUL) features |= CPU_PCLMULQDQ;
    if (ecx & bit_MOVBE) features |= CPU_MOVBE;
    if (ecx & bit_POPCNT) features |= CPU_POPCNT;
    constexpr uint64_t kSseAndAvxState = 0x6;
    constexpr uint64_t kOpmaskAndZmmState = 0xE0;
    const bool osSaves = (ecx & bit_OSXSAVE) && (ecx & bit_AVX);
    const uint64_t xcr0 = osSaves ? ExtendedControlRegister0() : 0;
    const bool ymmSaved = (xcr0 & kSseAndAvxState) == kSseAndAvxState;
    const bool zmmSaved = ymmSaved && (xcr0 & kOpmaskAndZmmState) == kOpmaskAndZmmState;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        if (ymmSaved && (ebx & bit_AVX2)) features |= CPU_AVX2;
        if (ebx & bit_BMI2) features |= CPU_BMI2;
        if (zmmSaved) {
            if (ebx & bit_AVX512F) features |= CPU_AVX512F;
            if (ebx & bit_AVX512BW) features |= CPU_AVX512BW;
            if (ebx & bit_AVX512VL) features |= CPU_AVX512VL;
            if (ebx & bit_AVX512DQ) features |= CPU_AVX512DQ;
            if (ecx & bit_AVX512VBMI) features |= CPU_AVX512VBMI;
            if (ecx & bit_AVX512VBMI2) features |= CPU_AVX512VBMI2;
        }
        if (ecx & bit_GFNI) features |= CPU_GFNI;
        if (ymmSaved && (ecx & bit_VPCLMULQDQ)) features |= CPU_VPCLMULQDQ;
    }
#endif
    return features;
}

}  // namespace

uint32_t CpuFeatures() {
    // Read once; not a function's static, whose guard would bring thread
    // support into the module. Racing first calls read the same bits.
    static std::atomic<uint32_t> features{kUnread};
    uint32_t bits = features.load(std::memory_order_relaxed);
    if (bits == kUnread) {
        bits = ReadFeatures();
        features.store(bits, std::memory_order_relaxed);
    }
    return bits;
}
