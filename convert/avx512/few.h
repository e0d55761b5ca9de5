// Lines of up to eight transitions, computed a block of eight 64-pixel words
// at a time from the transitions themselves: no row, and no branch on where
// they lie.
//
// Pixel x of a line is the parity of the fills at or before it. For a fill
// at t and a word whose first pixel is f, the pixels at or after t are the
// word's last 64 - n, n = t - f clamped to 0: all ones shifted right by n,
// which is 0 from n = 64 on. A word is the exclusive or of that for every
// fill, its bytes then swapped into the output's order.
//
// The shift counts live in the low 16 bits of 64-bit lanes whose other bits
// stay 0, so that one saturating 16-bit subtraction both clamps a count and
// steps it on to the next block.
#pragma once

#include "convert/avx512/common.h"

namespace avx512 {

// A line of one transition: every pixel before it is 0. A line of a block
// or more ends with the block that ends where it does, over zeros already
// stored, which needs no mask.
TAV_AVX512 inline size_t DrawBlank(const SoundList& list, uint8_t* output) {
    const StoreRange line = LineOf(list, output);
    const size_t blocks = BlocksOf(list);
    __m512i zero = _mm512_setzero_si512();
    for (size_t b = 0; b + 1 < blocks; ++b) {
        asm("" : "+v"(zero));  // stores, not a call of memset
        StoreBlock(line, b, zero);
    }
    if (line.size < kBlockBytes) {
        StoreLastBlock(line, zero);
    } else {
        _mm512_storeu_si512(line.At(line.size - kBlockBytes, kBlockBytes), zero);
    }
    return line.size;
}

// A sound line of kFills transitions (2, 4, 6 or 8) drawn as kFills
// fills, an even count (see common.h). A line of one more (3, 5 or 7)
// takes the same form: its first kFills are an even count already, and
// leave out only the last.
template <size_t kFills>
TAV_AVX512 size_t DrawFew(const SoundList& list, uint8_t* output) {
    static_assert(kFills == 2 || kFills == 4 || kFills == 6 || kFills == 8);
    TAV_CHECK(list.Count() == kFills || (kFills < 8 && list.Count() == kFills + 1));
    const StoreRange line = LineOf(list, output);
    const size_t blocks = BlocksOf(list);
    // The fills are the list's first kFills elements, loaded in pieces of
    // 8, 16 or 32 bytes that end at the last of them.
    const uint8_t* transitions = list.Transitions();
    __m512i wide;
    if constexpr (kFills == 2) {
        wide = _mm512_castsi256_si512(_mm256_cvtepu32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(transitions))));
    } else if constexpr (kFills == 4) {
        wide = _mm512_castsi256_si512(_mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(transitions))));
    } else if constexpr (kFills == 6) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(transitions));
        const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(transitions + 16));
        wide = _mm512_cvtepu32_epi64(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
    } else {
        wide = _mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(transitions)));
    }
    const __m512i firstPixels = _mm512_setr_epi64(0, 64, 128, 192, 256, 320, 384, 448);
    const __m512i step = _mm512_set1_epi64(kBlockPixels);
    const __m512i allOnes = _mm512_set1_epi64(-1);
    const __m512i swap = SwapBytesInWords();
    __m512i shifts[kFills];
    for (size_t i = 0; i < kFills; ++i) {
        shifts[i] = _mm512_subs_epu16(_mm512_permutexvar_epi64(_mm512_set1_epi64(int64_t(i)), wide), firstPixels);
    }
    auto block = [&]() TAV_AVX512 {
        __m512i v = _mm512_srlv_epi64(allOnes, shifts[0]);
        shifts[0] = _mm512_subs_epu16(shifts[0], step);
        for (size_t i = 1; i < kFills; ++i) {
            v = _mm512_xor_si512(v, _mm512_srlv_epi64(allOnes, shifts[i]));
            shifts[i] = _mm512_subs_epu16(shifts[i], step);
        }
        return _mm512_shuffle_epi8(v, swap);
    };
    for (size_t b = 0; b + 1 < blocks; ++b) StoreBlock(line, b, block());
    StoreLastBlock(line, block());
    return line.size;
}

}  // namespace avx512
