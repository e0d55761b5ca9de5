// Lines of many transitions drawn through a zeroed scratch row on the
// stack, in which every transition but the last leaves a mark; the line is
// then the prefix parity of the marks, taken 256 pixels (a block) at a
// time, each block completed by the parity of the blocks before it (the
// carry). Nothing branches on where a transition lies.
//
// Two rows:
//   - a byte a pixel, for the densest lines: a mark is one store that waits
//     on nothing (positions never fall); movemask packs 32 bytes into 32
//     bits, and a carry-less multiply by all ones takes the prefix parity
//     within each 64-pixel word;
//   - a word a word, each word the exclusive or of its own transitions'
//     fills (all ones from the transition to the word's end), for lines
//     whose runs are longer than the running fills reach; the parities of
//     the words before complete it.
#pragma once

#include "convert/avx2/common.h"

namespace avx2 {

// The mark of a transition in a row of a byte a pixel: the bit movemask reads.
inline constexpr uint8_t kMark = 0x80;

// A row of a byte a pixel: 64 bytes become a word of 64 marks by movemask.
struct BytePerPixel {
    static constexpr size_t kRowBytesPerBlock = kBlockPixels;

    // With no two equal, a mark is a store, and the positions are loaded
    // two at a time (a fifth faster on the densest lines than one load a
    // mark): an odd count marks the last position too, which changes
    // pixels from it on only, and those are not drawn. Otherwise equal
    // positions must cancel, so each flips its byte, one at a time.
    TAV_AVX2 static void Mark(StoreRange row, SoundList list) {
        const uint8_t* transitions = list.Transitions();
        const size_t count = list.Count() - 1;
        if (list.MayRepeat()) {
#pragma GCC unroll 4
            for (size_t i = 0; i < count; ++i) {
                uint8_t* at = row.At(static_cast<uint32_t>(LoadElement(transitions, i)), 1);
                *at = static_cast<uint8_t>(*at ^ kMark);
            }
        } else {
            // Four pairs a turn, as in the avx512 tier's byte row: two ran
            // a fifth slower wherever the loop fit one 64-byte block.
#pragma GCC unroll 4
            for (size_t i = 0; i < count; i += 2) {
                uint64_t pair;
                std::memcpy(&pair, transitions + 4 * i, sizeof pair);
                *row.At(static_cast<uint32_t>(pair), 1) = kMark;
                *row.At(static_cast<uint32_t>(pair >> 32), 1) = kMark;
            }
        }
    }

    TAV_AVX2 static __m128i Word(const uint8_t* marks) {
        uint32_t low = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(marks))));
        uint32_t high = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(marks + 32))));
#if defined(__x86_64__)
        // Joined in a register: one move into the vector unit, not two.
        return _mm_cvtsi64_si128(static_cast<long long>(uint64_t(high) << 32 | low));
#else
        return _mm_insert_epi32(_mm_cvtsi32_si128(static_cast<int>(low)), static_cast<int>(high), 1);
#endif
    }

    TAV_AVX2 static __m256i Block(const uint8_t* row, __m256i& carry) {
        return FinishBlock(LowWordParity(Word(row)), LowWordParity(Word(row + 64)),
                           LowWordParity(Word(row + 128)), LowWordParity(Word(row + 192)), carry);
    }
};

// A row of words, each the exclusive or of the fills of the transitions in
// it: the word's own prefix parity. It is built in a register and stored at
// every transition, so that no transition reads the row and none waits on
// another through memory (flipping a bit a pixel in place was a fifth
// slower on text). A new word starts from zero, which makes each transition
// wait 2 cycles on the one before; the running fills do not, but reach over
// runs of a few words only. The words are the machine's: 64 pixels, or 32
// on a 32-bit build, where the high word of each pair takes the parity of
// the low one to make one of 64 pixels. Equal positions need nothing of
// their own: their fills cancel.
struct WordMasks {
    static constexpr size_t kRowBytesPerBlock = kBlockBytes;
    using Word = uintptr_t;
    static constexpr unsigned kWordPixels = 8 * sizeof(Word);

    TAV_AVX2 static void Mark(StoreRange row, SoundList list) {
        const uint8_t* transitions = list.Transitions();
        const size_t count = list.Count() - 1;
        Word fills = 0, zero = 0;
        // The word's index by a shift by a register (BMI2's, which keeps
        // its source), not by a copy and a shift by a constant.
        size_t wordShift = __builtin_ctz(kWordPixels);
        asm("" : "+r"(zero), "+r"(wordShift));
        auto mark = [&](size_t& word, size_t previous, uint32_t at) TAV_AVX2 {
            word = size_t{at} >> wordShift;
            // A new word starts from zero, by a conditional move: a branch
            // on it would be a coin toss on text.
            asm("cmp %[word], %[previous]\n\tcmovne %[zero], %[fills]"
                : [fills] "+r"(fills)
                : [word] "r"(word), [previous] "r"(previous), [zero] "r"(zero)
                : "cc");
            // The word's pixel 0 is its top bit, stored first.
            fills ^= ~Word{0} >> (at % kWordPixels);
            Word stored;
            if constexpr (sizeof(Word) == 8) {
                stored = __builtin_bswap64(fills);
            } else {
                stored = __builtin_bswap32(fills);
            }
            std::memcpy(row.At(sizeof(Word) * word, sizeof(Word)), &stored, sizeof(Word));
        };
        // Two at a time, each compared with the other's word: no copy of
        // the word before (some 4% faster on the pages).
        size_t even = ~size_t{0}, odd = 0;
        size_t i = 0;
        for (; i + 2 <= count; i += 2) {
            mark(odd, even, static_cast<uint32_t>(LoadElement(transitions, i)));
            mark(even, odd, static_cast<uint32_t>(LoadElement(transitions, i + 1)));
        }
        if (i < count) mark(odd, even, static_cast<uint32_t>(LoadElement(transitions, i)));
    }

    TAV_AVX2 static __m256i Block(const uint8_t* row, __m256i& carry) {
        __m256i words = _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
        // A word's last pixel: bit 0 of its last byte.
        __m256i last = _mm256_srai_epi32(_mm256_slli_epi32(words, 7), 31);
        if constexpr (sizeof(Word) == 4) {
            words = _mm256_xor_si256(words, _mm256_slli_epi64(last, 32));
            last = _mm256_xor_si256(last, _mm256_slli_epi64(last, 32));
        }
        return CarryWords(words, _mm256_shuffle_epi32(last, 0xF5), carry);
    }
};

// A sound list through a row of kind `Row`: every transition but the last
// is marked (a row may mark the last as well, which changes only pixels
// from it on, and those are not drawn).
template <class Row>
TAV_AVX2 size_t DrawMarked(SoundList list, uint8_t* output) {
    alignas(32) uint8_t scratch[kRowPixels / kBlockPixels * Row::kRowBytesPerBlock];
    const StoreRange row{scratch, sizeof scratch};
    const StoreRange line = LineOf(list, output);
    const size_t blocks = BlocksOf(list);
    ClearRow(row, blocks * Row::kRowBytesPerBlock);
    Row::Mark(row, list);
    __m256i carry = _mm256_setzero_si256();
    for (size_t b = 0; b + 1 < blocks; ++b) StoreBlock(line, b, Row::Block(scratch + b * Row::kRowBytesPerBlock, carry));
    StoreLastBlock(line, Row::Block(scratch + (blocks - 1) * Row::kRowBytesPerBlock, carry), list.Last());
    return line.size;
}

}  // namespace avx2
