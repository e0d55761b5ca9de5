// What the forms of the avx512 tier share: the 64-pixel word, the block of
// eight words that one zmm register holds (512 pixels, 64 bytes of output),
// the byte order of the words they build, and the store of a block, whole
// or the line's last one masked to the line's bytes. Every function is
// compiled for the tier's instruction sets (TAV_AVX512).
//
// The forms of few, the byte row and the word list draw an even number of
// fills: the transitions, followed by the last one again where their count
// is odd. Pixel x is the parity of the fills at or before it, so from the
// last transition on every pixel is 0, as the run that starts there is not
// drawn, with no mask of the last byte.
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

// The running word of the row forms, which takes each transition's fill
// (all ones from it to its word's end) by an exclusive or: a general
// register natively; in 32 bits, where a 64-bit shift is several
// instructions and a test of the count, the low half of a vector register.
struct RunningWord {
#if defined(__x86_64__)
    uint64_t value = 0;
    TAV_AVX512 void Take(uint32_t at) { value ^= ~uint64_t{0} >> (at % kWordPixels); }
    TAV_AVX512 void StoreAt(uint8_t* at) const { std::memcpy(at, &value, sizeof value); }
    TAV_AVX512 __m512i Broadcast() const { return _mm512_set1_epi64(static_cast<long long>(value)); }
#else
    __m128i value;
    TAV_AVX512 RunningWord() : value(_mm_setzero_si128()) {}
    TAV_AVX512 void Take(uint32_t at) {
        value = _mm_xor_si128(value, _mm_srl_epi64(_mm_set1_epi32(-1), _mm_cvtsi32_si128(int(at % kWordPixels))));
    }
    TAV_AVX512 void StoreAt(uint8_t* at) const { _mm_storel_epi64(reinterpret_cast<__m128i*>(at), value); }
    TAV_AVX512 __m512i Broadcast() const { return _mm512_broadcastq_epi64(value); }
#endif
};

// The mask of a block's bytes below `bytes` (up to 64), and of its byte
// `index` alone. Natively by a shift of a 64-bit register; in 32 bits, where
// such a shift is several instructions and a mask register is filled from
// memory, by a compare of the byte indices.
#if defined(__x86_64__)
TAV_AVX512 inline __mmask64 BytesBelow(size_t bytes) { return ~__mmask64{0} >> (kBlockBytes - bytes); }
TAV_AVX512 inline __mmask64 ByteAt(size_t index) { return __mmask64{1} << index; }
#else
TAV_AVX512 inline __m512i ByteIndices() {
    return _mm512_set_epi32(0x3F3E3D3C, 0x3B3A3938, 0x37363534, 0x33323130, 0x2F2E2D2C, 0x2B2A2928, 0x27262524,
                            0x23222120, 0x1F1E1D1C, 0x1B1A1918, 0x17161514, 0x13121110, 0x0F0E0D0C, 0x0B0A0908,
                            0x07060504, 0x03020100);
}
TAV_AVX512 inline __mmask64 BytesBelow(size_t bytes) {
    return _mm512_cmplt_epu8_mask(ByteIndices(), _mm512_set1_epi8(static_cast<char>(bytes)));
}
TAV_AVX512 inline __mmask64 ByteAt(size_t index) {
    return _mm512_cmpeq_epi8_mask(ByteIndices(), _mm512_set1_epi8(static_cast<char>(index)));
}
#endif

// Block `block` of the line, whole.
TAV_AVX512 inline void StoreBlock(StoreRange line, size_t block, __m512i v) {
    _mm512_storeu_si512(line.At(block * kBlockBytes, kBlockBytes), v);
}

// The line's last block: a masked store, which writes the line's bytes
// only and touches nothing after them.
TAV_AVX512 inline void StoreLastBlock(StoreRange line, __m512i v) {
    const size_t offset = (line.size - 1) / kBlockBytes * kBlockBytes;
    const size_t bytes = line.size - offset;
    _mm512_mask_storeu_epi8(line.At(offset, bytes), BytesBelow(bytes), v);
}

// The line's last block from a form that drew every transition's fill but
// the last one's: the pixels from the last transition to its byte's end
// are cleared, that byte keeping its first Last % 8 pixels (all 8 where
// that is 0).
TAV_AVX512 inline void StoreLastBlockUpToLast(StoreRange line, __m512i v, int32_t last) {
    const unsigned decided = static_cast<unsigned>(last) % 8;
    const auto kept = static_cast<char>(decided == 0 ? 0xFFu : 0xFF00u >> decided);
    const __mmask64 lastByte = ByteAt((line.size - 1) % kBlockBytes);
    StoreLastBlock(line, _mm512_mask_blend_epi8(lastByte, v, _mm512_and_si512(v, _mm512_set1_epi8(kept))));
}

}  // namespace avx512
