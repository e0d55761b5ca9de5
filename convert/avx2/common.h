// What the forms of the avx2 tier share: the block of 256 pixels (32 bytes
// of output), the scratch row's size, the byte order of the words they
// build, the prefix parity within a 64-pixel word and across the words of
// a block, and the store of a line's last block. Every function is
// compiled for the tier's instruction sets (TAV_AVX2).
#pragma once

#include <immintrin.h>

#include <cstring>

#include "convert/checked.h"
#include "convert/sound_list.h"

#define TAV_AVX2 TAV_TIER_TARGET(avx2)

namespace avx2 {

// A block: 256 pixels, 32 bytes of output.
inline constexpr size_t kBlockPixels = 256;
inline constexpr size_t kBlockBytes = kBlockPixels / 8;
// The pixels of a scratch row: every transition of a sound list lies in it.
inline constexpr size_t kRowPixels = size_t{kSoundLastMax} + 1;
static_assert(kRowPixels % kBlockPixels == 0);

// The line a form draws: the sound list's Bytes(), at most the output's.
inline StoreRange LineOf(SoundList list, uint8_t* output) { return {output, list.Bytes()}; }

// The blocks of a line: the last may be partial.
inline size_t BlocksOf(SoundList list) { return (list.Bytes() + kBlockBytes - 1) / kBlockBytes; }

inline int32_t LoadElement(const uint8_t* list, size_t index) {
    int32_t element;
    std::memcpy(&element, list + 4 * index, sizeof element);
    return element;
}

// The shuffle that reverses the bytes of each word of `kWordBytes` (4 or
// 8): a word built in a register, stored first byte last, into the
// output's order.
template <size_t kWordBytes>
TAV_AVX2 inline __m256i SwapBytesInWords() {
    if constexpr (kWordBytes == 8) {
        return _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14,
                                13, 12, 11, 10, 9, 8);
    } else {
        return _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10,
                                9, 8, 15, 14, 13, 12);
    }
}

// Zeroes the first `bytes` (a multiple of 32) of a 32-byte aligned row, by
// a loop of stores: the compiler would make a call of memset of it.
TAV_AVX2 inline void ClearRow(StoreRange row, size_t bytes) {
    __m256i zero = _mm256_setzero_si256();
    for (size_t i = 0; i < bytes; i += 32) {
        asm("" : "+x"(zero));
        _mm256_store_si256(reinterpret_cast<__m256i*>(row.At(i, 32)), zero);
    }
}

// The bits of every byte in reverse order: pixel 0 of a byte to its top bit.
TAV_AVX2 inline __m256i ReverseBitsInBytes(__m256i v) {
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    // A nibble's 4 bits reversed, as the top nibble and as the bottom one.
    const __m256i toTop = _mm256_setr_epi8(
        0x00, char(0x80), 0x40, char(0xC0), 0x20, char(0xA0), 0x60, char(0xE0), 0x10, char(0x90), 0x50,
        char(0xD0), 0x30, char(0xB0), 0x70, char(0xF0), 0x00, char(0x80), 0x40, char(0xC0), 0x20, char(0xA0),
        0x60, char(0xE0), 0x10, char(0x90), 0x50, char(0xD0), 0x30, char(0xB0), 0x70, char(0xF0));
    const __m256i toBottom = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD,
                                              0x3, 0xB, 0x7, 0xF, 0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                              0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
    __m256i low = _mm256_and_si256(v, lowNibble);
    __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), lowNibble);
    return _mm256_or_si256(_mm256_shuffle_epi8(toTop, low), _mm256_shuffle_epi8(toBottom, high));
}

// The prefix parity within each of the two 64-pixel words of `marks`
// (bit j of a word: a mark at its pixel j): all ones carry-less times the
// marks. The low word of each result holds it.
TAV_AVX2 inline __m128i LowWordParity(__m128i marks) {
    return _mm_clmulepi64_si128(marks, _mm_set1_epi32(-1), 0x00);
}

// Completes the four 64-pixel words of a block, each given as if no
// transition lay before it, with `own` all ones over the words whose own
// transitions are odd in number. `carry` is all ones where an odd number of
// transitions lie before the block, and becomes the same for the next.
TAV_AVX2 inline __m256i CarryWords(__m256i words, __m256i own, __m256i& carry) {
    // Per word, the parity of the words before it in the block.
    __m256i before = _mm256_blend_epi32(_mm256_permute4x64_epi64(own, 0x90), _mm256_setzero_si256(), 0x03);
    __m256i pairs = _mm256_xor_si256(own, before);
    __m256i upTo = _mm256_xor_si256(pairs, _mm256_permute2x128_si256(pairs, pairs, 0x08));
    words = _mm256_xor_si256(words, _mm256_xor_si256(_mm256_xor_si256(upTo, own), carry));
    carry = _mm256_xor_si256(carry, _mm256_permute4x64_epi64(upTo, 0xFF));
    return words;
}

// The 32 output bytes of a block from the prefix parities of its four
// words, pixel j of each at its bit j: a word's own parity is its top bit,
// and the bits of every byte are then reversed into most significant first.
TAV_AVX2 inline __m256i FinishBlock(__m128i w0, __m128i w1, __m128i w2, __m128i w3, __m256i& carry) {
    __m256i words = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(w0, w1)),
                                            _mm_unpacklo_epi64(w2, w3), 1);
    __m256i own = _mm256_shuffle_epi32(_mm256_srai_epi32(words, 31), 0xF5);
    return ReverseBitsInBytes(CarryWords(words, own, carry));
}

// Stores the first `count` (1 to 32) bytes of `v` at `at`, without a call,
// and straight from the register: through a copy on the stack, the reloads
// of its last bytes could not take them from the store before.
TAV_AVX2 inline void StoreFirst(uint8_t* at, __m256i v, size_t count) {
    if (count == 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
        return;
    }
    __m128i part = _mm256_castsi256_si128(v);
    if (count >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), part);
        part = _mm256_extracti128_si256(v, 1);
        at += 16;
        count -= 16;
    }
    if (count >= 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), part);
        part = _mm_srli_si128(part, 8);
        at += 8;
        count -= 8;
    }
    auto word = static_cast<uint32_t>(_mm_cvtsi128_si32(part));
    if (count >= 4) {
        std::memcpy(at, &word, 4);
        word = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(part, 4)));
        at += 4;
        count -= 4;
    }
    if (count >= 2) {
        auto pair = static_cast<uint16_t>(word);
        std::memcpy(at, &pair, 2);
        word >>= 16;
        at += 2;
        count -= 2;
    }
    if (count != 0) *at = static_cast<uint8_t>(word);
}

// The byte mask that keeps the pixels of the last byte before the last
// transition: the run that starts there is not drawn.
inline char KeptOfLastByte(int32_t last) {
    const unsigned decided = static_cast<unsigned>(last) % 8;
    return static_cast<char>(decided == 0 ? 0xFFu : 0xFF00u >> decided);
}

// The last block of the line, `v`: the pixels from the last transition to
// its byte's end cleared, then its first bytes stored.
TAV_AVX2 inline void StoreLastBlock(StoreRange line, __m256i v, int32_t last) {
    const size_t lastBlock = (line.size - 1) / kBlockBytes;
    const size_t tail = line.size - lastBlock * kBlockBytes;
    __m256i lastByte = _mm256_cmpeq_epi8(
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                         25, 26, 27, 28, 29, 30, 31),
        _mm256_set1_epi8(static_cast<char>(tail - 1)));
    v = _mm256_and_si256(
        v, _mm256_blendv_epi8(_mm256_set1_epi8(-1), _mm256_set1_epi8(KeptOfLastByte(last)), lastByte));
    StoreFirst(line.At(lastBlock * kBlockBytes, tail), v, tail);
}

// Stores a whole block of the line.
TAV_AVX2 inline void StoreBlock(StoreRange line, size_t block, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line.At(block * kBlockBytes, kBlockBytes)), v);
}

}  // namespace avx2
