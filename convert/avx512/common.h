// What the forms of the avx512 tier share: the 64-pixel word, the block of
// eight words that one zmm register holds (512 pixels, 64 bytes of output),
// the byte order of the words they build, and the store of a block, whole
// or the line's last one masked to the line's bytes. Every function is
// compiled for the tier's instruction sets (TAV_AVX512).
//
// Both forms draw an even number of fills: the transitions, followed by the
// last one again where their count is odd. Pixel x is the parity of the
// fills at or before it, so from the last transition on every pixel is 0,
// as the run that starts there is not drawn, with no mask of the last byte.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "convert/checked.h"
#include "convert/sound_list.h"

#define TAV_AVX512 TAV_TIER_TARGET(avx512)

namespace avx512 {

inline constexpr size_t kWordPixels = 64;
inline constexpr size_t kBlockWords = 8;
inline constexpr size_t kBlockPixels = kBlockWords * kWordPixels;
inline constexpr size_t kBlockBytes = kBlockPixels / 8;
// The words of a row: every transition of a sound list lies in one.
inline constexpr size_t kRowWords = (size_t{kSoundLastMax} + 1) / kWordPixels;
static_assert(kRowWords % kBlockWords == 0);

// The line a form draws: the sound list's Bytes(), at most the output's.
inline StoreRange LineOf(const SoundList& list, uint8_t* output) { return {output, list.Bytes()}; }

// The blocks of a line: the last may be partial.
inline size_t BlocksOf(const SoundList& list) { return (list.Bytes() + kBlockBytes - 1) / kBlockBytes; }

// A word is built with its pixel 0 in its top bit; the shuffle that reverses
// the bytes of every word puts it into the output's order.
TAV_AVX512 inline __m512i SwapBytesInWords() {
    return _mm512_broadcast_i32x4(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
}

// Block `block` of the line, whole.
TAV_AVX512 inline void StoreBlock(StoreRange line, size_t block, __m512i v) {
    _mm512_storeu_si512(line.At(block * kBlockBytes, kBlockBytes), v);
}

// The line's last block: a masked store, which writes the line's bytes
// only and touches nothing after them.
TAV_AVX512 inline void StoreLastBlock(StoreRange line, __m512i v) {
    const size_t offset = (line.size - 1) / kBlockBytes * kBlockBytes;
    const size_t bytes = line.size - offset;
    _mm512_mask_storeu_epi8(line.At(offset, bytes), ~__mmask64{0} >> (kBlockBytes - bytes), v);
}

}  // namespace avx512
