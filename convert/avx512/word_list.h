// Lines of up to kWordListLastMax pixels (64 words, one 64-bit map of them)
// and any count of transitions, eight transitions at a time with no row of
// the line and nothing chosen by where they lie.
//
// Each drawn transition's fill (all ones from it to its word's end) is
// taken into a running exclusive or across the eight lanes and on from the
// eight before, so that lane i holds every fill up to transition i. The
// lanes of a word's last transition are compressed into a short list, one
// entry per word that holds a transition, in order, after a 0 for the line
// before the first. An entry exclusive-ored with the one before it is the
// exclusive or of its own word's fills alone.
//
// Beside the list, two maps of the words: those that hold a transition, and
// those that hold an odd count of them. The colour a word starts in is the
// parity of the counts before it: the odd map's running parity, one
// carry-less multiplication by all ones. Then eight words at a time: the
// own fills of the occupied words expanded into their lanes (0 in the
// others), inverted where the word starts in colour 1, bytes swapped.
//
// A transition costs some three instructions, with nothing waiting on the
// one before it but the running exclusive or's carry from the eights
// before. Natively the eights go in pairs, and the carry waits on one
// instruction a pair: each eight's own exclusive or, its last lane, is
// taken from its lanes before the carry goes in. An eight alone takes the
// carry in with the last level of its running exclusive or, two
// instructions fewer, but the permute that passes the carry on then waits
// on it: some five cycles an eight, which on long lines bound the loop.
#pragma once

#include "convert/avx512/common.h"

namespace avx512 {

// The longest line of the form: its words fit one 64-bit map.
inline constexpr int32_t kWordListLastMax = 64 * int32_t{kWordPixels};

// The running parity of a 64-bit map in the low lane: bit w is the
// exclusive or of bits 0 to w.
TAV_AVX512 inline __m128i RunningParity(__m128i map) {
    return _mm_clmulepi64_si128(map, _mm_set1_epi64x(-1), 0x00);
}

// The exclusive or, and the or, of a vector's eight 64-bit lanes, in the
// low lane.
TAV_AVX512 inline __m128i ExclusiveOrOfLanes(__m512i v) {
    const __m256i half = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    const __m128i quarter = _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    return _mm_xor_si128(quarter, _mm_unpackhi_epi64(quarter, quarter));
}
TAV_AVX512 inline __m128i OrOfLanes(__m512i v) {
    const __m256i half = _mm256_or_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    const __m128i quarter = _mm_or_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    return _mm_or_si128(quarter, _mm_unpackhi_epi64(quarter, quarter));
}

// A sound list of 2 transitions or more whose last is at most
// kWordListLastMax.
TAV_AVX512 inline size_t DrawThroughWordList(const SoundList& list, uint8_t* output) {
    TAV_CHECK(list.Count() >= 2 && list.Last() <= kWordListLastMax);
    const StoreRange line = LineOf(list, output);
    const size_t blocks = BlocksOf(list);
    // The list of the running words at each occupied word's last fill,
    // after the 0 before the line: one entry a word at most (65 words: a
    // drawn transition may lie at the last, 4096, past the line's 64), and
    // room for the eight lanes that each store writes.
    alignas(64) uint64_t atWordEnd[1 + 65 + kBlockWords];
    const StoreRange listRow{reinterpret_cast<uint8_t*>(atWordEnd), sizeof atWordEnd};
    atWordEnd[0] = 0;
    size_t entries = 1;

    // An even count of fills (see common.h): the last transition left out
    // where the count is odd.
    const uint8_t* transitions = list.Transitions();
    const size_t drawn = list.Count() / 2 * 2;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i allOnes = _mm512_set1_epi64(-1);
    const __m512i one = _mm512_set1_epi64(1);
    const __m256i aboveWord = _mm256_set1_epi32(~int32_t{kWordPixels - 1});
    const __m512i lastLane = _mm512_set1_epi64(kBlockWords - 1);
    __m512i carry = zero;
    __m512i occupied = zero;
    __m512i odd = zero;
    // Eight transitions from `from` on and the eight after each, their
    // word indices, and their fills through the first two levels of their
    // running exclusive or (lane i: fills i - 3 to i). With kWhole all eight
    // are drawn and so is the next of each (transition from + 8 is the last
    // drawn one at most), so both are plain loads; the final eight take
    // masked loads, which read nothing past the list and are slower.
    struct Eight {
        __m256i listed, nextListed;
        __m512i word, fourFills;
        __mmask8 lanes;
    };
    auto load = [&]<bool kWhole>(size_t from) TAV_AVX512 __attribute__((always_inline)) {
        Eight eight;
        const size_t left = drawn - from;
        // The lanes of drawn transitions, and of those whose next one is
        // drawn too: the next of the last drawn one reads as past every
        // word, so that its word's entry is kept.
        eight.lanes = static_cast<__mmask8>(kWhole ? 0xFF : (1u << left) - 1);
        if constexpr (kWhole) {
            eight.listed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(transitions + 4 * from));
            eight.nextListed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(transitions + 4 * (from + 1)));
        } else {
            eight.listed = _mm256_maskz_loadu_epi32(eight.lanes, transitions + 4 * from);
            eight.nextListed = _mm256_mask_loadu_epi32(
                _mm256_set1_epi32(-1), static_cast<__mmask8>((1u << (left - 1)) - 1), transitions + 4 * (from + 1));
        }
        const __m512i at = _mm512_cvtepu32_epi64(eight.listed);
        eight.word = _mm512_srli_epi64(at, 6);
        // All ones shifted right by the position within its word: a funnel
        // shift takes its count modulo 64 itself.
        __m512i fills = _mm512_maskz_shrdv_epi64(eight.lanes, allOnes, zero, at);
        fills = _mm512_xor_si512(fills, _mm512_alignr_epi64(fills, zero, 7));
        eight.fourFills = _mm512_xor_si512(fills, _mm512_alignr_epi64(fills, zero, 6));
        return eight;
    };
    // The last level of the running exclusive or, with `in` taken in too.
    auto lastLevel = [&](const Eight& eight, __m512i in) TAV_AVX512 __attribute__((always_inline)) {
        return _mm512_ternarylogic_epi64(eight.fourFills, _mm512_alignr_epi64(eight.fourFills, zero, 4), in, 0x96);
    };
    // Lane 7 in every lane: in 32 bits, with eight vector registers, by two
    // shuffles that need no register for an index.
    auto lastLaneOf = [&](__m512i v) TAV_AVX512 __attribute__((always_inline)) {
        if constexpr (sizeof(void*) == 8) {
            return _mm512_permutexvar_epi64(lastLane, v);
        } else {
            const __m512i top = _mm512_shuffle_i64x2(v, v, 0xFF);
            return _mm512_unpackhi_epi64(top, top);
        }
    };
    // The running words of a word's last transition into the list, and the
    // eight's words into the maps.
    auto keep = [&](const Eight& eight, __m512i running) TAV_AVX512 __attribute__((always_inline)) {
        // A word ends where the next transition differs in a bit above the
        // position within the word.
        const __mmask8 wordEnds =
            _mm256_mask_test_epi32_mask(eight.lanes, _mm256_xor_si256(eight.listed, eight.nextListed), aboveWord);
        _mm512_storeu_si512(listRow.At(8 * entries, kBlockBytes), _mm512_maskz_compress_epi64(wordEnds, running));
        entries += static_cast<size_t>(__builtin_popcount(wordEnds));
        const __m512i bit = _mm512_maskz_sllv_epi64(eight.lanes, one, eight.word);
        occupied = _mm512_or_si512(occupied, bit);
        odd = _mm512_xor_si512(odd, bit);
    };
    size_t i = 0;
    auto takeOne = [&]<bool kWhole>() TAV_AVX512 __attribute__((always_inline)) {
        const Eight eight = load.template operator()<kWhole>(i);
        const __m512i running = lastLevel(eight, carry);
        carry = lastLaneOf(running);
        keep(eight, running);
    };
    auto takeTwo = [&]() TAV_AVX512 __attribute__((always_inline)) {
        const Eight first = load.template operator()<true>(i);
        const Eight second = load.template operator()<true>(i + kBlockWords);
        const __m512i firstOwn = lastLevel(first, zero);
        const __m512i secondOwn = lastLevel(second, zero);
        const __m512i firstTotal = lastLaneOf(firstOwn);
        const __m512i secondTotal = lastLaneOf(secondOwn);
        keep(first, _mm512_xor_si512(firstOwn, carry));
        keep(second, _mm512_ternarylogic_epi64(secondOwn, carry, firstTotal, 0x96));
        carry = _mm512_ternarylogic_epi64(carry, firstTotal, secondTotal, 0x96);
    };
    // In 32 bits, with eight vector registers, two eights at once spill.
    if constexpr (sizeof(void*) == 8) {
#pragma GCC unroll 2
        for (; drawn - i > 2 * kBlockWords; i += 2 * kBlockWords) takeTwo();
    }
    for (; drawn - i > kBlockWords; i += kBlockWords) takeOne.template operator()<true>();
    takeOne.template operator()<false>();
    // The lanes past the list's last entry are read by the last block's
    // loads and left out by its expansion.
    _mm512_storeu_si512(listRow.At(8 * entries, kBlockBytes), zero);

    // The two maps as bytes, one a block: those of the occupied words, and
    // (bit w) of the words that start in colour 1. Kept in vector registers
    // up to the store, as in 32 bits a 64-bit map in general registers is
    // two of them and every shift several instructions.
    TAV_CHECK(blocks <= kBlockWords);
    alignas(16) uint8_t maps[2 * kBlockWords];
    const StoreRange mapRow{maps, sizeof maps};
    const __m128i occupiedMap = OrOfLanes(occupied);
    const __m128i startsInOne = _mm_slli_epi64(RunningParity(ExclusiveOrOfLanes(odd)), 1);
    _mm_store_si128(reinterpret_cast<__m128i*>(mapRow.At(0, sizeof maps)), _mm_unpacklo_epi64(occupiedMap, startsInOne));
    const __m512i swap = SwapBytesInWords();
    size_t entry = 1;  // of the block's first occupied word
    auto block = [&](size_t b) TAV_AVX512 {
        const __mmask8 marks = *mapRow.At(b, 1);
        const __mmask8 inverted = *mapRow.At(kBlockWords + b, 1);
        const __m512i at = _mm512_loadu_si512(listRow.At(8 * entry, kBlockBytes));
        const __m512i before = _mm512_loadu_si512(listRow.At(8 * (entry - 1), kBlockBytes));
        entry += static_cast<size_t>(__builtin_popcount(marks));
        const __m512i own = _mm512_maskz_expand_epi64(marks, _mm512_xor_si512(at, before));
        return _mm512_shuffle_epi8(_mm512_mask_xor_epi64(own, inverted, own, allOnes), swap);
    };
    for (size_t b = 0; b + 1 < blocks; ++b) StoreBlock(line, b, block(b));
    StoreLastBlock(line, block(blocks - 1));
    return line.size;
}

}  // namespace avx512
