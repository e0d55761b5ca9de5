// Lines of up to four transitions, computed a 64-pixel word at a time from
// the transitions themselves, with no scratch row and no branch on where
// they lie.
//
// Pixel x of a line is 1 when an odd number of transitions lie at or
// before it. For a transition t and a word whose first pixel is f, the
// pixels at or after t are the word's last 64 - n, n = t - f clamped to 0:
// all ones shifted right by n, which is 0 from n = 64 on. A word is the
// exclusive or of that for every fill, its bytes then swapped into the
// output's order.
//
// The shift counts live in the low 16 bits of 64-bit lanes whose other bits
// stay 0, so one saturating 16-bit subtraction both clamps a count and
// steps it on to the next block.
#pragma once

#include <algorithm>

#include "convert/avx2/common.h"

namespace avx2 {

// A sound line of 1 to kTransitions transitions (1, 3 or 4), drawn as an
// even count of fills: 0, 2 or 4. Pixel x is the parity of the fills at or
// before it, so from the last transition on every pixel is 0, as the run
// that starts there is not drawn, with no mask of the last byte. Lines of 2
// and 3 share the form for 3, whose fills are the first two transitions (of
// a list of 2, the second is the last), so that shuffled sparse lines do
// not branch on their count; lines of 4 take the last as their fourth.
template <size_t kTransitions>
[[gnu::always_inline]] TAV_AVX2 inline size_t DrawLineOfAtMost(SoundList list, uint8_t* output) {
    static_assert(kTransitions == 1 || kTransitions == 3 || kTransitions == 4);
    constexpr size_t kFills = kTransitions == 4 ? 4 : kTransitions - 1;
    TAV_CHECK(list.Count() <= kTransitions);
    const StoreRange line = LineOf(list, output);
    const size_t blocks = BlocksOf(list);
    const __m256i firstPixels = _mm256_setr_epi64x(0, 64, 128, 192);
    const __m256i step = _mm256_set1_epi64x(kBlockPixels);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i allOnes = _mm256_set1_epi32(-1);
    const __m256i swap = SwapBytesInWords<8>();
    __m256i at[kFills + 1], shifts[kFills + 1];
    if constexpr (kFills > 0) {
        // The transitions at min(i, Count() - 1): a lane past the list
        // holds the last.
        const size_t final = list.Count() - 1;
        const __m128i positions = _mm_setr_epi32(list.At(0), list.At(std::min<size_t>(1, final)),
                                                 list.At(std::min<size_t>(2, final)), list.Last());
        const __m256i wide = _mm256_cvtepu32_epi64(positions);
        at[0] = _mm256_permute4x64_epi64(wide, 0x00);
        at[1] = _mm256_permute4x64_epi64(wide, 0x55);
        if constexpr (kFills > 2) {
            at[2] = _mm256_permute4x64_epi64(wide, 0xAA);
            at[3] = _mm256_permute4x64_epi64(wide, 0xFF);
        }
        for (size_t i = 0; i < kFills; ++i) shifts[i] = _mm256_subs_epu16(at[i], firstPixels);
    }
    auto block = [&]() TAV_AVX2 {
        // A blank line's zeros need no swap (the compiler would keep one).
        if constexpr (kFills == 0) return zero;
        __m256i v = zero;
        for (size_t i = 0; i < kFills; ++i) {
            v = _mm256_xor_si256(v, _mm256_srlv_epi64(allOnes, shifts[i]));
            shifts[i] = _mm256_subs_epu16(shifts[i], step);
        }
        return _mm256_shuffle_epi8(v, swap);
    };
    // Four blocks a turn: the loop of one was a seventh slower on sparse
    // lines.
#pragma GCC unroll 4
    for (size_t b = 0; b + 1 < blocks; ++b) {
        __m256i v = block();
        asm("" : "+x"(v));  // stores of a line of zeros, not a rep stos of slow start
        StoreBlock(line, b, v);
    }
    if (line.size < kBlockBytes) {
        StoreFirst(line.At(0, line.size), block(), line.size);
        return line.size;
    }
    // The line's last 32 bytes, computed where they lie and stored in one
    // move over the end of the block before (its bytes come out the same).
    const __m256i lastFirst =
        _mm256_add_epi64(firstPixels, _mm256_set1_epi64x(int64_t(8 * (line.size - kBlockBytes))));
    for (size_t i = 0; i < kFills; ++i) shifts[i] = _mm256_subs_epu16(at[i], lastFirst);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line.At(line.size - kBlockBytes, kBlockBytes)), block());
    return line.size;
}

}  // namespace avx2
