// Dense lines, through a zeroed row of a byte a pixel in which every drawn
// transition leaves a mark: one store that waits on nothing, as positions
// never fall (equal ones must cancel, so where the gate says the list may
// repeat one, each flips its byte instead). Each 64 bytes of marks become a
// word of 64 bits (bit j: pixel j) by one move of their top bits into a mask
// register; the prefix parity of a word is a carry-less multiply by all
// ones, four words an instruction; its last pixel is its own transitions'
// parity, and the prefix parity of those, eight words at a time, says which
// words to invert. The bits of every byte are then reversed into the
// output's order (pixel 0 in the top bit) by one affine transform.
#pragma once

#include "convert/avx512/common.h"

namespace avx512 {

// The mark of a transition: the bit the move into a mask reads.
inline constexpr uint8_t kMark = 0x80;

// A sound list of any count.
TAV_AVX512 inline size_t DrawThroughByteRow(const SoundList& list, uint8_t* output) {
    alignas(64) uint8_t marks[kRowWords * kWordPixels];
    alignas(64) uint64_t words[kRowWords];
    const StoreRange row{marks, sizeof marks};
    const StoreRange wordRow{reinterpret_cast<uint8_t*>(words), sizeof words};
    const StoreRange line = LineOf(list, output);
    const size_t blocks = BlocksOf(list);
    const size_t lineWords = blocks * kBlockWords;
    __m512i zero = _mm512_setzero_si512();
    for (size_t w = 0; w < lineWords; ++w) {
        asm("" : "+v"(zero));  // stores, not a call of memset
        _mm512_store_si512(row.At(w * kWordPixels, kWordPixels), zero);
    }

    // An even count of fills (see common.h): the last transition left out
    // where the count is odd. A mark past the line's words is never read.
    const uint8_t* transitions = list.Transitions();
    const size_t drawn = list.Count() / 2 * 2;
    if (list.MayRepeat()) {
        for (size_t i = 0; i < drawn; ++i) {
            uint32_t at;
            std::memcpy(&at, transitions + 4 * i, sizeof at);
            uint8_t* mark = row.At(at, 1);
            *mark = static_cast<uint8_t>(*mark ^ kMark);
        }
    } else {
        // Unrolled to four pairs: at two, the loop fit one 64-byte block
        // of code where the link put it there, and then ran a fifth slower.
#pragma GCC unroll 4
        for (size_t i = 0; i < drawn; i += 2) {
            uint64_t pair;
            std::memcpy(&pair, transitions + 4 * i, sizeof pair);
            *row.At(static_cast<uint32_t>(pair), 1) = kMark;
            *row.At(static_cast<uint32_t>(pair >> 32), 1) = kMark;
        }
    }
    for (size_t w = 0; w < lineWords; ++w) {
        const __mmask64 bits = _mm512_movepi8_mask(_mm512_load_si512(marks + w * kWordPixels));
        std::memcpy(wordRow.At(8 * w, 8), &bits, 8);
    }

    const __m512i allOnes = _mm512_set1_epi64(-1);
    const __m512i lastPixel = _mm512_set1_epi64(INT64_MIN);
    const __m512i reverseBits = _mm512_set1_epi64(0x8040201008040201);
    unsigned oddBefore = 0;  // the parity of the transitions before the block
    auto block = [&](size_t b) TAV_AVX512 {
        const __m512i v = _mm512_load_si512(words + b * kBlockWords);
        // Per word, the low 64 bits of its product with all ones.
        const __m512i parity = _mm512_unpacklo_epi64(_mm512_clmulepi64_epi128(v, allOnes, 0x00),
                                                     _mm512_clmulepi64_epi128(v, allOnes, 0x01));
        const unsigned odd = _mm512_test_epi64_mask(parity, lastPixel);
        unsigned upTo = odd ^ (odd << 1);
        upTo ^= upTo << 2;
        upTo ^= upTo << 4;
        const auto invert = static_cast<__mmask8>((upTo << 1) ^ (0u - oddBefore));
        oddBefore ^= (upTo >> 7) & 1;
        return _mm512_gf2p8affine_epi64_epi8(_mm512_mask_xor_epi64(parity, invert, parity, allOnes), reverseBits, 0);
    };
    for (size_t b = 0; b + 1 < blocks; ++b) StoreBlock(line, b, block(b));
    StoreLastBlock(line, block(blocks - 1));
    return line.size;
}

}  // namespace avx512
