// Lines of five transitions or more, through a row of the line's 64-pixel
// words in which each word holds the exclusive or of the fills (all ones
// from a transition to its word's end) of its own transitions: its own
// prefix parity. A word's pixels are that, inverted where an odd number of
// transitions lie before the word.
//
// Eight fills at a time, one in each 64-bit lane:
//   - the fills of a word are joined by an exclusive-or scan over the
//     lanes, each lane taking the lanes 1, 2 and 4 before it that lie in its
//     word (transitions never fall, so those lanes are neighbours); the
//     first lanes take the eight before them where these end in their word;
//   - the lane of each word's last fill among the eight holds the word's
//     value so far; these lanes, and their words' indices, are compressed
//     into a list that holds each word once, in order (a word that goes on
//     into the next eight takes the same entry there, its value then whole);
// then each entry is stored at its word of the row, zeroed before, so that
// a word with no transition holds 0. A word's last pixel is the parity of
// its own transitions: the prefix parity of those bits, eight words at a
// time, says which words to invert.
//
// Nothing branches on where a transition lies; the one store a word, not a
// transition, leaves dense lines the scan's cost alone.
#pragma once

#include "convert/avx512/common.h"

namespace avx512 {

// A sound list of any count.
TAV_AVX512 inline size_t DrawThroughWordRow(const SoundList& list, uint8_t* output) {
    alignas(64) uint64_t ownWords[kRowWords];
    // The list of words with transitions: room for the eight lanes stored
    // at its last entry.
    alignas(64) uint64_t values[kRowWords + kBlockWords];
    alignas(64) uint32_t indices[kRowWords + kBlockWords];
    const StoreRange row{reinterpret_cast<uint8_t*>(ownWords), sizeof ownWords};
    const StoreRange valueList{reinterpret_cast<uint8_t*>(values), sizeof values};
    const StoreRange indexList{reinterpret_cast<uint8_t*>(indices), sizeof indices};
    const StoreRange line = LineOf(list, output);
    const size_t blocks = BlocksOf(list);
    const __m512i zero = _mm512_setzero_si512();
    for (size_t b = 0; b < blocks; ++b) _mm512_store_si512(row.At(b * kBlockBytes, kBlockBytes), zero);

    const __m512i allOnes = _mm512_set1_epi64(-1);
    const __m512i pixelInWord = _mm512_set1_epi64(kWordPixels - 1);
    const __m512i lastLane = _mm512_set1_epi64(kBlockWords - 1);
    const __m256i lastTransition = _mm256_set1_epi32(list.Last());
    const uint8_t* transitions = list.Transitions();
    const size_t count = list.Count();
    // The word of the last lane before, and its value: no word is -1.
    __m512i wordBefore = allOnes, valueBefore = zero;
    size_t entries = 0;
    for (size_t i = 0; i < count; i += kBlockWords) {
        // The lanes past the list take the last transition: eight fills a
        // step keep their count even.
        const size_t left = count - i;
        const auto inList = static_cast<__mmask8>(left >= kBlockWords ? 0xFF : (1u << left) - 1);
        const __m512i at =
            _mm512_cvtepu32_epi64(_mm256_mask_loadu_epi32(lastTransition, inList, transitions + 4 * i));
        const __m512i word = _mm512_srli_epi64(at, 6);
        __m512i value = _mm512_srlv_epi64(allOnes, _mm512_and_si512(at, pixelInWord));
        value = _mm512_mask_xor_epi64(value, _mm512_cmpeq_epi64_mask(word, _mm512_alignr_epi64(word, allOnes, 7)),
                                      value, _mm512_alignr_epi64(value, zero, 7));
        value = _mm512_mask_xor_epi64(value, _mm512_cmpeq_epi64_mask(word, _mm512_alignr_epi64(word, allOnes, 6)),
                                      value, _mm512_alignr_epi64(value, zero, 6));
        value = _mm512_mask_xor_epi64(value, _mm512_cmpeq_epi64_mask(word, _mm512_alignr_epi64(word, allOnes, 4)),
                                      value, _mm512_alignr_epi64(value, zero, 4));
        const __mmask8 goesOn = _mm512_cmpeq_epi64_mask(word, wordBefore);
        value = _mm512_mask_xor_epi64(value, goesOn, value, valueBefore);
        // The last lane of each word; the last of the eight always.
        const __mmask8 ends = _mm512_cmpneq_epi64_mask(word, _mm512_alignr_epi64(allOnes, word, 1));
        // A word that goes on from the eight before retakes its entry.
        entries -= goesOn & 1u;
        _mm512_storeu_si512(valueList.At(8 * entries, 8 * kBlockWords), _mm512_maskz_compress_epi64(ends, value));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indexList.At(4 * entries, 4 * kBlockWords)),
                            _mm512_cvtepi64_epi32(_mm512_maskz_compress_epi64(ends, word)));
        entries += static_cast<size_t>(_mm_popcnt_u32(ends));
        wordBefore = _mm512_permutexvar_epi64(lastLane, word);
        valueBefore = _mm512_permutexvar_epi64(lastLane, value);
    }
    for (size_t e = 0; e < entries; ++e) {
        std::memcpy(row.At(8 * size_t{indices[e]}, 8), &values[e], 8);
    }

    const __m512i one = _mm512_set1_epi64(1);
    const __m512i swap = SwapBytesInWords();
    unsigned oddBefore = 0;  // the parity of the transitions before the block
    auto block = [&](size_t b) TAV_AVX512 {
        __m512i v = _mm512_load_si512(ownWords + b * kBlockWords);
        // The words of an odd count, and the prefix parity of those bits:
        // the words after an odd number of them are inverted.
        unsigned odd = _mm512_test_epi64_mask(v, one);
        unsigned upTo = odd ^ (odd << 1);
        upTo ^= upTo << 2;
        upTo ^= upTo << 4;
        const auto invert = static_cast<__mmask8>((upTo << 1) ^ (0u - oddBefore));
        oddBefore ^= (upTo >> 7) & 1;
        return _mm512_shuffle_epi8(_mm512_mask_xor_epi64(v, invert, v, allOnes), swap);
    };
    for (size_t b = 0; b + 1 < blocks; ++b) StoreBlock(line, b, block(b));
    StoreLastBlock(line, block(blocks - 1));
    return line.size;
}

}  // namespace avx512
