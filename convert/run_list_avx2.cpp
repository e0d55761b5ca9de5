// The conversion with AVX2, PCLMULQDQ, BMI2 and MOVBE. A pixel is 1 when
// an odd number of transitions lie at or before it, so the line is the
// prefix parity of its transitions, built in a zeroed scratch row on the
// stack from every transition but the last, 256 pixels (a block) at a
// time. Nothing branches on where a transition lies. On most lines of
// many transitions each word of the row is a running exclusive or of the
// transitions' fills (all ones from the transition to the word's end),
// kept in a register and stored at every transition, so that no
// transition reads the row; a word's pixels then follow from it and the
// word before. Where a run is longer than those stores reach, each word
// instead holds only its own transitions' fills, and the parities of the
// words before it complete it. On the densest lines the row has a byte a
// pixel (positions ascend, so each mark is a store that waits on nothing);
// movemask packs 32 bytes into 32 bits, a carry-less multiply by all ones
// takes the prefix parity within each 64-pixel word, and the bits of each
// byte are reversed into most significant first.
//
// Lines of up to four transitions are computed a word at a time from
// them, with no row. Only sound lists come here (checked first, by vector
// compares): ending with the terminator, never falling,
// the last position within the output and the scratch row. Every other
// list, and the lines of 5 to 8 transitions or of very long runs, take
// the scalar walk, whose bytes the ones written here equal. Every function
// is compiled for the four by its own attribute (BMI2 for shifts by a
// register, MOVBE for the byte-swapping stores); the entry realigns the
// stack, since a 32-bit Windows caller guarantees 4 bytes only.
#include "convert/run_list_tiers.h"

#ifdef TAV_HAVE_AVX2_TIER

#include <immintrin.h>

#include <cstring>

#include "convert/run_list.h"

#define TAV_AVX2 __attribute__((target("avx2,pclmul,bmi2,movbe")))
#if defined(__i386__)
#define TAV_AVX2_ENTRY TAV_AVX2 __attribute__((force_align_arg_pointer))
#else
#define TAV_AVX2_ENTRY TAV_AVX2
#endif

namespace {

// A block: 256 pixels, 32 bytes of output.
constexpr size_t kBlockPixels = 256;
constexpr size_t kBlockBytes = kBlockPixels / 8;
// The scratch row on the stack. Lines drawn here end below its end, so
// that a mark at the last position still falls inside it.
constexpr int32_t kScratchPixels = 16384;
// Which lines come here: up to kFewTransitions transitions, computed a
// word at a time without a row; from kFewestMarked on (the fewest that the
// vector check of the list takes), by their mean run: up
// to kDenseRun pixels, a row of a byte a pixel (a mark is one store, but
// the row costs 8 times the stores and loads); up to kLongestMeanRun, a row
// of running fills (a transition is 5 instructions, each waiting one cycle
// on the one before), or, where a run is longer than its stores reach, a
// row of fills that start anew at every word (7, waiting 2 cycles). Longer
// mean runs and the lines between take the scalar walk, whose cost grows
// with the transitions where a row's grows with the width.
constexpr size_t kFewTransitions = 4;
constexpr size_t kFewestMarked = 9;
constexpr int64_t kDenseRun = 4;
constexpr int64_t kLongestMeanRun = 1024;
// The longest run between two transitions that the row of running fills
// reaches, a block, with its widest stores.
constexpr int32_t kLongestReach = 256;
// The mark of a transition in a row of a byte a pixel: the bit movemask reads.
constexpr uint8_t kMark = 0x80;

int32_t LoadElement(const uint8_t* list, size_t index) {
    int32_t element;
    std::memcpy(&element, list + 4 * index, sizeof element);
    return element;
}

// How the `count` transitions at `list` stand: whether none falls, and
// either whether two are equal (a run of length 0, whose marks cancel in
// the byte row) or the longest run between two of them but the last (how
// far the row of running fills must reach). Equal positions need nothing
// of the rows of fills: their fills cancel.
struct Order {
    bool neverFalls;
    bool someEqual;
    int32_t longestRun;
};

// Positions that never fall from a first one that is not negative are none
// of them negative.
TAV_AVX2 inline bool NeverFalls(const uint8_t* list, __m256i falls) {
    return LoadElement(list, 0) >= 0 && _mm256_testz_si256(falls, falls) != 0;
}

// Elements i to i + 7 and the ones before them, to `compare`.
template <class Compare>
TAV_AVX2 inline void CompareEight(const uint8_t* list, size_t i, Compare compare) {
    compare(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + 4 * i)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + 4 * i - 4)));
}

// Every element of the `count` (9 or more) but the first, with the one
// before it, eight at a time: the last eight overlap the ones before.
template <class Compare>
TAV_AVX2 inline void CompareAll(const uint8_t* list, size_t count, Compare compare) {
    size_t i = 1;
    for (; i + 8 <= count; i += 8) CompareEight(list, i, compare);
    if (i < count) CompareEight(list, count - 8, compare);
}

// `count` is 9 or more. A list that rises at every step has neither; only
// one that does not is looked at again, for which.
TAV_AVX2 Order CheckOrderAndEqual(const uint8_t* list, size_t count) {
    __m256i rising = _mm256_set1_epi32(-1);
    auto rises = [&](__m256i current, __m256i previous) TAV_AVX2 {
        rising = _mm256_and_si256(rising, _mm256_cmpgt_epi32(current, previous));
    };
    CompareAll(list, count, rises);
    if (_mm256_testc_si256(rising, _mm256_set1_epi32(-1)) != 0) return {LoadElement(list, 0) >= 0, false, 0};
    __m256i falls = _mm256_setzero_si256(), equal = _mm256_setzero_si256();
    auto compare = [&](__m256i current, __m256i previous) TAV_AVX2 {
        falls = _mm256_or_si256(falls, _mm256_cmpgt_epi32(previous, current));
        equal = _mm256_or_si256(equal, _mm256_cmpeq_epi32(previous, current));
    };
    CompareAll(list, count, compare);
    return {NeverFalls(list, falls), _mm256_testz_si256(equal, equal) == 0, 0};
}

// `count` is 9 or more. The run that ends at the last transition is left
// out of the longest: the row does not draw it as one. The runs of a list
// that falls are not read.
TAV_AVX2 Order CheckOrderAndRuns(const uint8_t* list, size_t count) {
    // First the differences alone, a subtraction, a minimum and a maximum
    // per 8 elements.
    __m256i lowest = _mm256_setzero_si256(), longest = _mm256_setzero_si256();
    __m256i counted = _mm256_set1_epi32(-1);
    auto differences = [&](__m256i current, __m256i previous) TAV_AVX2 {
        __m256i d = _mm256_sub_epi32(current, previous);
        lowest = _mm256_min_epi32(lowest, d);
        longest = _mm256_max_epi32(longest, _mm256_and_si256(d, counted));
    };
    for (size_t i = 1; i + 8 < count; i += 8) CompareEight(list, i, differences);
    counted = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
    CompareEight(list, count - 8, differences);
    __m128i m = _mm_max_epi32(_mm256_castsi256_si128(longest), _mm256_extracti128_si256(longest, 1));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, 0xB1));
    const int32_t longestRun = _mm_cvtsi128_si32(m);
    // Differences of 0 to kLongestReach from a first position that is not
    // negative are the positions' own, as long as their sum cannot pass
    // 2^31: then the positions never fall. (The last one's difference may
    // be larger: it is not negative, and the last position lies within the
    // output.) Any other list is compared position with position.
    if (LoadElement(list, 0) >= 0 && _mm256_movemask_ps(_mm256_castsi256_ps(lowest)) == 0 &&
        longestRun <= kLongestReach && count < (size_t{1} << 22)) {
        return {true, false, longestRun};
    }
    __m256i falls = _mm256_setzero_si256();
    auto compare = [&](__m256i current, __m256i previous) TAV_AVX2 {
        falls = _mm256_or_si256(falls, _mm256_cmpgt_epi32(previous, current));
    };
    CompareAll(list, count, compare);
    return {NeverFalls(list, falls), false, longestRun};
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

// Zeroes `bytes` (a multiple of 32) at `row`, by a loop of stores: the
// compiler would make a call of memset of it.
TAV_AVX2 inline void ClearRow(uint8_t* row, size_t bytes) {
    __m256i zero = _mm256_setzero_si256();
    for (size_t i = 0; i < bytes; i += 32) {
        asm("" : "+x"(zero));
        _mm256_store_si256(reinterpret_cast<__m256i*>(row + i), zero);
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

// Stores the first `count` (1 to 32) bytes of `v`, without a call, and
// straight from the register: through a copy on the stack, the reloads of
// its last bytes could not take them from the store before.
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

// The last block of a line of `bytes` bytes whose last transition is
// `last`: the pixels from it to its byte's end cleared, since the run that
// starts there is not drawn; then its first bytes stored.
TAV_AVX2 inline void StoreLastBlock(uint8_t* output, __m256i v, size_t bytes, int32_t last) {
    const size_t lastBlock = (bytes - 1) / kBlockBytes;
    const size_t tail = bytes - lastBlock * kBlockBytes;
    const unsigned decided = static_cast<unsigned>(last) % 8;
    const auto keep = static_cast<uint8_t>(decided == 0 ? 0xFFu : 0xFF00u >> decided);
    __m256i lastByte = _mm256_cmpeq_epi8(
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                         25, 26, 27, 28, 29, 30, 31),
        _mm256_set1_epi8(static_cast<char>(tail - 1)));
    v = _mm256_and_si256(v, _mm256_blendv_epi8(_mm256_set1_epi8(-1), _mm256_set1_epi8(static_cast<char>(keep)),
                                               lastByte));
    StoreFirst(output + lastBlock * kBlockBytes, v, tail);
}

// A row of a byte a pixel: 64 bytes become a word of 64 marks by movemask.
struct BytePerPixel {
    static constexpr size_t kRowBytesPerBlock = kBlockPixels;

    // With no two equal, a mark is a store, and the positions are loaded
    // two at a time (a fifth faster on the densest lines than one load a
    // mark): an odd count marks the last position too, which changes
    // pixels from it on only, and those are not drawn. Otherwise equal
    // positions must cancel, so each flips its byte, one at a time.
    template <bool kSomeEqual>
    TAV_AVX2 static void Mark(uint8_t* row, const uint8_t* list, size_t count) {
        if constexpr (kSomeEqual) {
#pragma GCC unroll 4
            for (size_t i = 0; i < count; ++i) {
                uint32_t at = static_cast<uint32_t>(LoadElement(list, i));
                row[at] = static_cast<uint8_t>(row[at] ^ kMark);
            }
        } else {
#pragma GCC unroll 2
            for (size_t i = 0; i < count; i += 2) {
                uint64_t pair;
                std::memcpy(&pair, list + 4 * i, sizeof pair);
                row[static_cast<uint32_t>(pair)] = kMark;
                row[static_cast<uint32_t>(pair >> 32)] = kMark;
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

// A row of words, each the exclusive or of the fills (from the
// transition's pixel to the word's end) of the transitions in it: the
// word's own prefix parity. It is built in a register and stored at every
// transition, so that no transition reads the row and none waits on
// another through memory (flipping a bit a pixel in place was a fifth
// slower on text). A new word starts from zero, which makes each
// transition wait 2 cycles on the one before; the row of running fills
// below does not, but reaches over runs of a few words only. The words are
// the machine's: 64 pixels, or 32 on a 32-bit build, where the high word
// of each pair takes the parity of the low one to make one of 64 pixels.
struct WordMasks {
    static constexpr size_t kRowBytesPerBlock = kBlockBytes;
    using Word = uintptr_t;
    static constexpr unsigned kWordPixels = 8 * sizeof(Word);

    // Equal positions need nothing of their own: their fills cancel.
    template <bool>
    TAV_AVX2 static void Mark(uint8_t* row, const uint8_t* list, size_t count) {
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
            std::memcpy(row + sizeof(Word) * word, &stored, sizeof(Word));
        };
        // Two at a time, each compared with the other's word: no copy of
        // the word before (some 4% faster on the pages).
        size_t even = ~size_t{0}, odd = 0;
        size_t i = 0;
        for (; i + 2 <= count; i += 2) {
            mark(odd, even, static_cast<uint32_t>(LoadElement(list, i)));
            mark(even, odd, static_cast<uint32_t>(LoadElement(list, i + 1)));
        }
        if (i < count) mark(odd, even, static_cast<uint32_t>(LoadElement(list, i)));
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

// A row of running fills: each transition's fill is exclusive-ored into one
// running word that never starts anew, and the word is stored at the
// transition's word of the row and, with kStoreBytes wider than a word,
// the words after it. When no run between two transitions is longer than
// the stores reach (kLongestRun), every word of the row up to the last
// drawn transition's then holds the running word as it stood after the
// last transition at or before that word (zero before the first), so a
// word's pixels are its value, exclusive-ored with the word before and
// with the colour that word ends in (its last pixel, the parity of the
// transitions before). Past the last drawn transition's word the line has
// the colour of its last run. A transition is a load, two shifts, an
// exclusive or and a store, and waits on the one before for the exclusive
// or alone; the words are stored in the machine's byte order and swapped
// a block at a time.
template <size_t kStoreBytes>
struct RunningFills {
    using Word = uintptr_t;
    static constexpr unsigned kWordPixels = 8 * sizeof(Word);
    static constexpr size_t kStoreWords = kStoreBytes / sizeof(Word);
    static constexpr size_t kBlockWords = kBlockBytes / sizeof(Word);
    static constexpr int32_t kLongestRun = int32_t(kStoreWords * kWordPixels);
    static_assert(kLongestRun <= kLongestReach);

    TAV_AVX2 static inline void Store(Word* at, Word running) {
        if constexpr (kStoreWords == 1) {
            std::memcpy(at, &running, sizeof running);
        } else if constexpr (sizeof(Word) == 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_set1_epi64x(static_cast<long long>(running)));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_set1_epi32(static_cast<int>(running)));
        }
    }

    // The `count` transitions at `list`, sound, none more than kLongestRun
    // after the one before but the last, `last` (1 to kScratchPixels - 1,
    // within the output).
    TAV_AVX2 static size_t Draw(const uint8_t* list, size_t count, int32_t last, uint8_t* output) {
        // A zero word before the row, the one before its first word, and
        // room after it for the widest store at the last position.
        alignas(32) Word words[kBlockWords + kScratchPixels / kWordPixels + kBlockWords];
        Word* row = words + kBlockWords;
        const size_t bytes = (static_cast<size_t>(last) + 7) / 8;
        const size_t blocks = (bytes + kBlockBytes - 1) / kBlockBytes;
        ClearRow(reinterpret_cast<uint8_t*>(words), kBlockBytes + blocks * kBlockBytes);
        Word running = 0;
        size_t wordShift = __builtin_ctz(kWordPixels);
        asm("" : "+r"(wordShift));
        const size_t drawn = count - 1;
        // Two at a time, with no odd one after: the last pair may end with
        // the last transition, which changes pixels from it on only, and
        // those are not drawn.
        for (size_t i = 0; i < drawn; i += 2) {
            uint32_t at = static_cast<uint32_t>(LoadElement(list, i));
            running ^= ~Word{0} >> (at % kWordPixels);
            Store(row + (size_t{at} >> wordShift), running);
            at = static_cast<uint32_t>(LoadElement(list, i + 1));
            running ^= ~Word{0} >> (at % kWordPixels);
            Store(row + (size_t{at} >> wordShift), running);
        }
        const auto lastDrawnWord = static_cast<int>(static_cast<uint32_t>(LoadElement(list, drawn - 1)) >> wordShift);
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
        auto block = [&](size_t b) TAV_AVX2 {
            const Word* at = row + b * kBlockWords;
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
        for (size_t b = 0; b + 1 < blocks; ++b) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + b * kBlockBytes), block(b));
        }
        StoreLastBlock(output, block(blocks - 1), bytes, last);
        return bytes;
    }
};

// The `count` transitions at `list`, sound, the last of them `last`
// (1 to kScratchPixels - 1, within the output), drawn through a row of
// kind `Row`. Every transition but the last is marked (a row may mark the
// last as well): the run from the last one is not drawn.
template <class Row>
TAV_AVX2 size_t Draw(const uint8_t* list, size_t count, bool someEqual, int32_t last, uint8_t* output) {
    alignas(32) uint8_t row[kScratchPixels / kBlockPixels * Row::kRowBytesPerBlock];
    const size_t bytes = (static_cast<size_t>(last) + 7) / 8;
    const size_t blocks = (bytes + kBlockBytes - 1) / kBlockBytes;
    ClearRow(row, blocks * Row::kRowBytesPerBlock);
    if (someEqual) {
        Row::template Mark<true>(row, list, count - 1);
    } else {
        Row::template Mark<false>(row, list, count - 1);
    }
    __m256i carry = _mm256_setzero_si256();
    for (size_t b = 0; b + 1 < blocks; ++b) {
        __m256i v = Row::Block(row + b * Row::kRowBytesPerBlock, carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + b * kBlockBytes), v);
    }
    StoreLastBlock(output, Row::Block(row + (blocks - 1) * Row::kRowBytesPerBlock, carry), bytes, last);
    return bytes;
}


// A line of a few transitions, sound, the last `last` (1 to
// kScratchPixels - 1, within the output), whose first kDrawn are drawn
// from `positions` (any lane past them holds `last`, and a fill from `last`
// changes only pixels that are cleared). Each 64-pixel word of the output
// is computed from them, with no row and no branch on where they lie: the
// pixels at or after t are the word's last 64 - n, where n = t - (the
// word's first pixel) clamped to 0 (a shift of all ones by n, which is 0
// from n = 64 on), and the word is the exclusive or of those of every
// drawn transition, its bytes then swapped into the output's order.
template <size_t kDrawn>
TAV_AVX2 size_t DrawFew(__m128i positions, int32_t last, uint8_t* output) {
    const size_t bytes = (static_cast<size_t>(last) + 7) / 8;
    const size_t blocks = (bytes + kBlockBytes - 1) / kBlockBytes;
    // The first pixel of each of a block's four words, and each position,
    // in the low 16 bits of a 64-bit lane whose other bits stay 0: so one
    // saturating 16-bit subtraction is the clamped difference of the two,
    // the lane's shift count, and the next block's counts are this block's
    // less 256, clamped the same way.
    const __m256i firstPixels = _mm256_setr_epi64x(0, 64, 128, 192);
    const __m256i step = _mm256_set1_epi64x(kBlockPixels);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i allOnes = _mm256_set1_epi32(-1);
    const __m256i swap = SwapBytesInWords<8>();
    const __m256i wide = _mm256_cvtepu32_epi64(positions);
    __m256i at[kDrawn + 1], shifts[kDrawn + 1];
    if constexpr (kDrawn > 0) at[0] = _mm256_permute4x64_epi64(wide, 0x00);
    if constexpr (kDrawn > 1) at[1] = _mm256_permute4x64_epi64(wide, 0x55);
    if constexpr (kDrawn > 2) at[2] = _mm256_permute4x64_epi64(wide, 0xAA);
    static_assert(kDrawn <= 3);
    for (size_t i = 0; i < kDrawn; ++i) shifts[i] = _mm256_subs_epu16(at[i], firstPixels);
    auto block = [&]() TAV_AVX2 {
        // A blank line's zeros need no swap (the compiler would keep one).
        if constexpr (kDrawn == 0) return zero;
        __m256i v = zero;
        for (size_t i = 0; i < kDrawn; ++i) {
            v = _mm256_xor_si256(v, _mm256_srlv_epi64(allOnes, shifts[i]));
            shifts[i] = _mm256_subs_epu16(shifts[i], step);
        }
        return _mm256_shuffle_epi8(v, swap);
    };
    for (size_t b = 0; b + 1 < blocks; ++b) {
        __m256i v = block();
        asm("" : "+x"(v));  // stores of a line of zeros, not a rep stos of slow start
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + b * kBlockBytes), v);
    }
    if (bytes < kBlockBytes) {
        StoreLastBlock(output, block(), bytes, last);
        return bytes;
    }
    // The line's last 32 bytes, computed where they lie and stored in one
    // move over the end of the block before (its bytes come out the same),
    // the pixels from the last transition on cleared.
    const __m256i lastFirst = _mm256_add_epi64(firstPixels, _mm256_set1_epi64x(int64_t(8 * (bytes - kBlockBytes))));
    for (size_t i = 0; i < kDrawn; ++i) shifts[i] = _mm256_subs_epu16(at[i], lastFirst);
    const unsigned decided = static_cast<unsigned>(last) % 8;
    const auto keep = static_cast<char>(decided == 0 ? 0xFFu : 0xFF00u >> decided);
    const __m256i lastByte = _mm256_setr_epi64x(0, 0, 0, int64_t(0xFF00000000000000u));
    __m256i v = _mm256_and_si256(block(), _mm256_blendv_epi8(_mm256_set1_epi8(-1), _mm256_set1_epi8(keep), lastByte));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + bytes - kBlockBytes), v);
    return bytes;
}

// The `count` (1 to 4) transitions at `list` in the lanes of `positions`,
// every lane past them `last`, the last of them; whether they never fall
// from a first one that is not negative. The masked load reads no element
// past the list, and the lanes are compared each with the one before.
TAV_AVX2 bool LoadFew(const uint8_t* list, size_t count, int32_t last, __m128i& positions) {
    const __m128i inList = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int32_t>(count)), _mm_setr_epi32(0, 1, 2, 3));
    positions = _mm_blendv_epi8(_mm_set1_epi32(last),
                                _mm_maskload_epi32(reinterpret_cast<const int*>(list), inList), inList);
    __m128i falls = _mm_cmpgt_epi32(_mm_slli_si128(positions, 4), positions);
    return _mm_testz_si128(falls, falls) != 0;
}

// A line of kFewestMarked transitions or more, the entry's checks passed,
// through the row its density calls for, or through the scalar walk where
// its list is not sound. Apart from the entry, and with its arguments, so
// that the entry reaches it by a jump and the lines of few transitions
// (most of a page's) save none of the registers that the rows need.
[[gnu::noinline]] TAV_AVX2 size_t DrawMany(const void* runList, size_t elementCount, size_t firstIndex,
                                           uint8_t* output, size_t outputCapacity) {
    const uint8_t* transitions = static_cast<const uint8_t*>(runList) + 4 * firstIndex;
    const size_t count = elementCount - firstIndex - 1;
    const int32_t last = LoadElement(transitions, count - 1);
    if (int64_t(count) * kDenseRun >= last) {
        Order order = CheckOrderAndEqual(transitions, count);
        if (order.neverFalls) return Draw<BytePerPixel>(transitions, count, order.someEqual, last, output);
    } else {
        Order order = CheckOrderAndRuns(transitions, count);
        if (order.neverFalls) {
            using WordStores = RunningFills<sizeof(uintptr_t)>;
            using BlockStores = RunningFills<kBlockBytes>;
            if (order.longestRun <= WordStores::kLongestRun) return WordStores::Draw(transitions, count, last, output);
            if (order.longestRun <= BlockStores::kLongestRun) {
                return BlockStores::Draw(transitions, count, last, output);
            }
            return Draw<WordMasks>(transitions, count, false, last, output);
        }
    }
    return ConvertRunListScalar(runList, elementCount, firstIndex, output, outputCapacity);
}

}  // namespace

TAV_AVX2_ENTRY size_t ConvertRunListAvx2(const void* runList, size_t elementCount, size_t firstIndex,
                                         uint8_t* output, size_t outputCapacity) {
    const auto* list = static_cast<const uint8_t*>(runList);
    if (firstIndex < elementCount && elementCount - firstIndex >= 2 &&
        LoadElement(list, elementCount - 1) == RUN_LIST_END) {
        const uint8_t* transitions = list + 4 * firstIndex;
        const size_t count = elementCount - firstIndex - 1;
        const int32_t last = LoadElement(transitions, count - 1);
        const int64_t capacityPixels = outputCapacity >= size_t{kScratchPixels} / 8
                                           ? int64_t{kScratchPixels} - 1
                                           : int64_t(outputCapacity) * 8;
        if (last > 0 && last <= capacityPixels) {
            if (count <= kFewTransitions) {
                // A blank line, the most common, writes zeros alone: its
                // one transition was checked above. The lines of 2 and 3
                // transitions share the form that draws two (a lane past
                // the list holds the last), so that they do not branch on
                // their count.
                if (count == 1) return DrawFew<0>(_mm_setzero_si128(), last, output);
                __m128i positions;
                if (LoadFew(transitions, count, last, positions)) {
                    if (count < kFewTransitions) return DrawFew<2>(positions, last, output);
                    return DrawFew<3>(positions, last, output);
                }
            } else if (count >= kFewestMarked && int64_t(count) * kLongestMeanRun >= last) {
                return DrawMany(runList, elementCount, firstIndex, output, outputCapacity);
            }
        }
    }
    return ConvertRunListScalar(runList, elementCount, firstIndex, output, outputCapacity);
}

#endif  // TAV_HAVE_AVX2_TIER
