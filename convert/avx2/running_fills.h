// Lines of many transitions whose runs are all short enough, drawn through
// a row of running fills: each transition's fill (all ones from its pixel
// to its word's end) is exclusive-ored into one running word that never
// starts anew, and the word is stored at the transition's word of the row
// and, with kStoreBytes wider than a word, at the words after it. When no
// run between two transitions but the last is longer than the stores reach
// (kReach), every word of the row up to the last drawn transition's holds
// the running word as it stood after the last transition at or before that
// word (zero before the first), so a word's pixels are its value,
// exclusive-ored with the word before and with the colour that word ends
// in (its last pixel, the parity of the transitions before). Past the last
// drawn transition's word the line has the colour of its last run.
//
// A transition is a load, two shifts, an exclusive or and a store, and
// waits on the one before for the exclusive or alone; the words are stored
// in the machine's byte order and swapped a block at a time.
#pragma once

#include "convert/avx2/common.h"

namespace avx2 {

template <size_t kStoreBytes>
struct RunningFills {
    using Word = uintptr_t;
    static constexpr unsigned kWordPixels = 8 * sizeof(Word);
    static constexpr size_t kStoreWords = kStoreBytes / sizeof(Word);
    static constexpr size_t kBlockWords = kBlockBytes / sizeof(Word);
    // The longest run between two transitions that the stores cover.
    static constexpr int32_t kReach = int32_t(kStoreWords * kWordPixels);
    static_assert(kStoreBytes == sizeof(Word) || kStoreBytes == kBlockBytes);

    TAV_AVX2 static inline void Store(StoreRange row, size_t word, Word running) {
        uint8_t* at = row.At(word * sizeof(Word), kStoreBytes);
        if constexpr (kStoreWords == 1) {
            std::memcpy(at, &running, sizeof running);
        } else if constexpr (sizeof(Word) == 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_set1_epi64x(static_cast<long long>(running)));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_set1_epi32(static_cast<int>(running)));
        }
    }

    // A sound list of 2 or more transitions none of whose runs but the
    // last is longer than kReach. Always inlined into the tier's rows: left
    // to itself, the 32-bit compiler made it a call, which takes the list
    // through the stack (text and fax a fifth slower).
    [[gnu::always_inline]] TAV_AVX2 static size_t Draw(SoundList list, uint8_t* output) {
        TAV_CHECK(list.Count() >= 2 && list.RunBound() <= kReach);
        // A zero block before the row, for the word before its first word,
        // and room after it for the widest store at the last position.
        alignas(32) Word words[kBlockWords + kRowPixels / kWordPixels + kStoreWords - 1];
        const StoreRange scratch{reinterpret_cast<uint8_t*>(words), sizeof words};
        const StoreRange row{scratch.start + kBlockBytes, scratch.size - kBlockBytes};
        const StoreRange line = LineOf(list, output);
        const size_t blocks = BlocksOf(list);
        ClearRow(scratch, kBlockBytes + blocks * kBlockBytes);
        const uint8_t* transitions = list.Transitions();
        Word running = 0;
        size_t wordShift = __builtin_ctz(kWordPixels);
        asm("" : "+r"(wordShift));
        const size_t drawn = list.Count() - 1;
        // Two at a time, with no odd one after: the last pair may end with
        // the last transition, which changes pixels from it on only, and
        // those are not drawn.
        for (size_t i = 0; i < drawn; i += 2) {
            uint32_t at = static_cast<uint32_t>(LoadElement(transitions, i));
            running ^= ~Word{0} >> (at % kWordPixels);
            Store(row, size_t{at} >> wordShift, running);
            at = static_cast<uint32_t>(LoadElement(transitions, i + 1));
            running ^= ~Word{0} >> (at % kWordPixels);
            Store(row, size_t{at} >> wordShift, running);
        }
        const auto lastDrawnWord = static_cast<int>(static_cast<uint32_t>(list.At(drawn - 1)) >> wordShift);
        const __m256i lastRunColour = _mm256_set1_epi32(drawn % 2 != 0 ? -1 : 0);
        const __m256i swap = SwapBytesInWords<sizeof(Word)>();
        __m256i index, step, lastWritten;
        if constexpr (sizeof(Word) == 8) {
            index = _mm256_setr_epi64x(0, 1, 2, 3);
            step = _mm256_set1_epi64x(kBlockWords);
            lastWritten = _mm256_set1_epi64x(lastDrawnWord);
        } else {
            index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
            step = _mm256_set1_epi32(kBlockWords);
            lastWritten = _mm256_set1_epi32(lastDrawnWord);
        }
        const Word* rowWords = words + kBlockWords;
        auto block = [&](size_t b) TAV_AVX2 {
            const Word* at = rowWords + b * kBlockWords;
            __m256i value = _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
            __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1));
            __m256i own = _mm256_xor_si256(value, before);
            __m256i v, past;
            if constexpr (sizeof(Word) == 8) {
                __m256i colourBefore =
                    _mm256_sub_epi64(_mm256_setzero_si256(), _mm256_and_si256(before, _mm256_set1_epi64x(1)));
                v = _mm256_xor_si256(own, colourBefore);
                past = _mm256_cmpgt_epi64(index, lastWritten);
                index = _mm256_add_epi64(index, step);
            } else {
                __m256i colourBefore =
                    _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(before, _mm256_set1_epi32(1)));
                v = _mm256_xor_si256(own, colourBefore);
                past = _mm256_cmpgt_epi32(index, lastWritten);
                index = _mm256_add_epi32(index, step);
            }
            return _mm256_shuffle_epi8(_mm256_blendv_epi8(v, lastRunColour, past), swap);
        };
        for (size_t b = 0; b + 1 < blocks; ++b) StoreBlock(line, b, block(b));
        StoreLastBlock(line, block(blocks - 1), list.Last());
        return line.size;
    }
};

}  // namespace avx2
