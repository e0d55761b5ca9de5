// Lines of many transitions none of whose runs but the last is longer than
// a word (64 pixels), through a row of running words. One running word
// takes every drawn transition's fill (all ones from the transition to its
// word's end) by an exclusive or and never starts anew; after each
// transition it is stored at the transition's word of the row. As no run
// reaches past the next word, every word
// of the row up to the last drawn transition's holds the running word as it
// stood after the last transition at or before that word (0 before the
// first: the row is zeroed), and the words after it hold the last value.
//
// A word's pixels are then its running word exclusive-ored with the one
// before it, which leaves its own transitions' fills alone, inverted where
// the word before ends in colour 1: the running word's last pixel is the
// parity of all the fills taken, and so the colour at that word's end.
//
// A transition is a load, two shifts, an exclusive or and one store, and
// waits on the one before for the exclusive or alone: on text, with its
// short runs, a store less than the row of marks (word_row.h), which covers
// runs of any length. Storing the word eight times over in one store, to
// reach 512 pixels, was no faster than that row.
#pragma once

#include "convert/avx512/common.h"

namespace avx512 {

// The longest run between two transitions that the stores cover.
inline constexpr int32_t kRunningReach = int32_t{kWordPixels};

// A sound list of 2 transitions or more, no run but the last one longer
// than kRunningReach.
TAV_AVX512 inline size_t DrawThroughRunningWords(const SoundList& list, uint8_t* output) {
    TAV_CHECK(list.Count() >= 2 && list.RunBound() <= kRunningReach);
    alignas(64) uint64_t running[kRowWords];
    const StoreRange row{reinterpret_cast<uint8_t*>(running), sizeof running};
    const StoreRange line = LineOf(list, output);
    const size_t blocks = BlocksOf(list);
    __m512i zero = _mm512_setzero_si512();
    for (size_t b = 0; b < blocks; ++b) {
        asm("" : "+v"(zero));  // stores, not a call of memset
        _mm512_store_si512(row.At(b * kBlockBytes, kBlockBytes), zero);
    }

    // Every transition but the last: the run from it is not drawn, and the
    // pixels from it to its byte's end are cleared on the store.
    const uint8_t* transitions = list.Transitions();
    const size_t drawn = list.Count() - 1;
    RunningWord word;
    size_t wordShift = 6;
    asm("" : "+r"(wordShift));  // a shift by a register (BMI2's, which keeps its source)
    auto take = [&](uint32_t at) TAV_AVX512 {
        word.Take(at);
        word.StoreAt(row.At(8 * (size_t{at} >> wordShift), 8));
    };
    size_t i = 0;
#pragma GCC unroll 2
    for (; i + 2 <= drawn; i += 2) {
        uint64_t pair;
        std::memcpy(&pair, transitions + 4 * i, sizeof pair);
        take(static_cast<uint32_t>(pair));
        take(static_cast<uint32_t>(pair >> 32));
    }
    if (i < drawn) take(static_cast<uint32_t>(list.At(i)));

    const __m512i lastDrawnWord = _mm512_set1_epi64(static_cast<uint32_t>(list.At(drawn - 1)) / kWordPixels);
    const __m512i finalWord = word.Broadcast();
    const __m512i allOnes = _mm512_set1_epi64(-1);
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i swap = SwapBytesInWords();
    const __m512i step = _mm512_set1_epi64(kBlockWords);
    __m512i index = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    __m512i before = zero;  // the eight words before: no fill before the line
    auto block = [&](size_t b) TAV_AVX512 {
        const __m512i words = _mm512_mask_mov_epi64(_mm512_load_si512(running + b * kBlockWords),
                                                    _mm512_cmpgt_epu64_mask(index, lastDrawnWord), finalWord);
        index = _mm512_add_epi64(index, step);
        const __m512i previous = _mm512_alignr_epi64(words, before, 7);
        before = words;
        const __m512i own = _mm512_xor_si512(words, previous);
        return _mm512_shuffle_epi8(_mm512_mask_xor_epi64(own, _mm512_test_epi64_mask(previous, one), own, allOnes),
                                   swap);
    };
    for (size_t b = 0; b + 1 < blocks; ++b) StoreBlock(line, b, block(b));
    StoreLastBlockUpToLast(line, block(blocks - 1), list.Last());
    return line.size;
}

}  // namespace avx512
