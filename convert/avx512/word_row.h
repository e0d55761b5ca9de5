// Lines of five transitions or more, through a row of the line's 64-pixel
// words. One running word takes every drawn transition's fill (all ones
// from the transition to its word's end) by an exclusive or and never
// starts anew; after each transition it is stored at the transition's word
// of the row, and a byte row marks that word as holding one. So a marked
// word holds the running word as it stood after its own last transition.
//
// Then eight words at a time: each word that holds no transition takes the
// running word of the last marked word before it (a permute, its indices
// looked up from the eight marks), or 0 before the first. A word's pixels
// are its running word exclusive-ored with the one before it, which leaves
// its own transitions' fills alone, inverted where the word before ends in
// colour 1: the running word's last pixel is the parity of all the fills
// taken, and so the colour at that word's end.
//
// A transition is a load, two shifts, an exclusive or and two stores, and
// waits on the one before for the exclusive or alone; nothing branches on
// where it lies, and no run is too long.
#pragma once

#include <array>

#include "convert/avx512/common.h"

namespace avx512 {

// For each set of marks of eight words (bit j: word j holds a transition),
// the lane each word takes its running word from: the last marked one at or
// before it, or 15 (the last lane of the eight words before) where none is.
inline constexpr auto kTakenFrom = [] {
    std::array<std::array<uint8_t, kBlockWords>, 256> table{};
    for (unsigned marks = 0; marks < 256; ++marks) {
        uint8_t from = 15;
        for (unsigned j = 0; j < kBlockWords; ++j) {
            if (marks & (1u << j)) from = static_cast<uint8_t>(j);
            table[marks][j] = from;
        }
    }
    return table;
}();

// A sound list of any count.
TAV_AVX512 inline size_t DrawThroughWordRow(const SoundList& list, uint8_t* output) {
    alignas(64) uint64_t running[kRowWords];
    alignas(64) uint8_t marked[kRowWords];
    const StoreRange runningRow{reinterpret_cast<uint8_t*>(running), sizeof running};
    const StoreRange markRow{marked, sizeof marked};
    const StoreRange line = LineOf(list, output);
    const size_t blocks = BlocksOf(list);
    // Only the marks need clearing: a word's running word is read where it
    // is marked, and a block's marks are one 8-byte load.
    __m512i zero = _mm512_setzero_si512();
    for (size_t b = 0; b < blocks; b += kBlockBytes / kBlockWords) {
        asm("" : "+v"(zero));  // stores, not a call of memset
        _mm512_store_si512(markRow.At(b * kBlockWords, kBlockBytes), zero);
    }

    // An even count of fills (see common.h): the pairs, the last one left
    // out where the count is odd.
    const uint8_t* transitions = list.Transitions();
    const size_t pairs = list.Count() / 2;
    RunningWord word;
    size_t wordShift = 6;
    asm("" : "+r"(wordShift));  // a shift by a register (BMI2's, which keeps its source)
    auto take = [&](uint32_t at) TAV_AVX512 {
        word.Take(at);
        const size_t index = size_t{at} >> wordShift;
        word.StoreAt(runningRow.At(8 * index, 8));
        *markRow.At(index, 1) = 1;
    };
    for (size_t p = 0; p < pairs; ++p) {
        uint64_t pair;
        std::memcpy(&pair, transitions + 8 * p, sizeof pair);
        take(static_cast<uint32_t>(pair));
        take(static_cast<uint32_t>(pair >> 32));
    }

    const __m512i allOnes = _mm512_set1_epi64(-1);
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i swap = SwapBytesInWords();
    __m512i before = zero;  // the eight words before: no fill before the line
    auto block = [&](size_t b) TAV_AVX512 {
        const auto marks = static_cast<unsigned>(
            _mm_cmpneq_epi8_mask(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(marked + b * kBlockWords)),
                                 _mm_setzero_si128()) &
            0xFF);
        const __m512i from = _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTakenFrom[marks].data())));
        const __m512i words =
            _mm512_permutex2var_epi64(_mm512_load_si512(running + b * kBlockWords), from, before);
        const __m512i previous = _mm512_alignr_epi64(words, before, 7);
        before = words;
        const __m512i own = _mm512_xor_si512(words, previous);
        return _mm512_shuffle_epi8(_mm512_mask_xor_epi64(own, _mm512_test_epi64_mask(previous, one), own, allOnes),
                                   swap);
    };
    for (size_t b = 0; b + 1 < blocks; ++b) StoreBlock(line, b, block(b));
    StoreLastBlock(line, block(blocks - 1));
    return line.size;
}

}  // namespace avx512
