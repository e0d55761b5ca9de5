// The conversion with AVX2 and PCLMULQDQ, for lines of many transitions. A
// pixel is 1 when an odd number of transitions lie at or before it, so the
// line is the prefix parity of its transitions: each transition but the last
// marks its pixel in a zeroed scratch row, one byte a pixel (the positions
// ascend, so no mark waits on the one before); each 32 bytes of the row
// become 32 bits by one movemask; a carry-less multiply by all ones takes
// the prefix parity within each 64-pixel word, and the parities of the
// words before it complete each word; the bits of each byte are then
// reversed into most significant first. Nothing here branches on where a
// transition lies.
//
// Only sound lists of enough transitions come here (checked first, by
// vector compares): ending with the terminator, never falling, the last
// position within the output and the scratch row. Every other list, and
// every line of few transitions, takes the scalar walk, which the bytes
// written here equal. Every function is compiled for AVX2 and PCLMULQDQ by
// its own attribute; the entry realigns the stack, since a 32-bit Windows
// caller guarantees 4 bytes only.
#include "convert/run_list_tiers.h"

#ifdef TAV_HAVE_AVX2_TIER

#include <immintrin.h>

#include <cstring>

#include "convert/run_list.h"

#define TAV_AVX2 __attribute__((target("avx2,pclmul")))
#if defined(__i386__)
#define TAV_AVX2_ENTRY TAV_AVX2 __attribute__((force_align_arg_pointer))
#else
#define TAV_AVX2_ENTRY TAV_AVX2
#endif

namespace {

// A block: 256 pixels, 256 bytes of the scratch row, 32 bytes of output.
constexpr size_t kBlockPixels = 256;
constexpr size_t kBlockBytes = kBlockPixels / 8;
// The scratch row on the stack. Lines drawn here end below its end, so
// that a mark at the last position still falls inside it.
constexpr int32_t kScratchPixels = 16384;
// Fewer transitions than this take the scalar walk, and so do lines whose
// runs are longer than kLongestMeanRun pixels on average: the walk's cost
// grows with the transitions, this one's mostly with the width.
constexpr size_t kFewestTransitions = 16;
constexpr int64_t kLongestMeanRun = 64;
// The mark of a transition in the scratch row: the bit movemask reads.
constexpr uint8_t kMark = 0x80;

int32_t LoadElement(const uint8_t* list, size_t index) {
    int32_t element;
    std::memcpy(&element, list + 4 * index, sizeof element);
    return element;
}

// How the `count` transitions at `list` stand: whether none falls, and
// whether two are equal (a run of length 0, whose marks cancel).
struct Order {
    bool neverFalls;
    bool someEqual;
};

struct OrderMasks {
    __m256i falls;
    __m256i equal;
};

// Elements i to i + 7 against the ones before them.
TAV_AVX2 inline void CompareEight(const uint8_t* list, size_t i, OrderMasks& masks) {
    __m256i current = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + 4 * i));
    __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + 4 * i - 4));
    masks.falls = _mm256_or_si256(masks.falls, _mm256_cmpgt_epi32(previous, current));
    masks.equal = _mm256_or_si256(masks.equal, _mm256_cmpeq_epi32(previous, current));
}

// `count` is 9 or more: the last eight compared overlap the ones before.
TAV_AVX2 Order CheckOrder(const uint8_t* list, size_t count) {
    OrderMasks masks{_mm256_setzero_si256(), _mm256_setzero_si256()};
    size_t i = 1;
    for (; i + 8 <= count; i += 8) CompareEight(list, i, masks);
    if (i < count) CompareEight(list, count - 8, masks);
    // Positions that never fall from a first one that is not negative are
    // none of them negative.
    return {LoadElement(list, 0) >= 0 && _mm256_testz_si256(masks.falls, masks.falls) != 0,
            _mm256_testz_si256(masks.equal, masks.equal) == 0};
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

// The prefix parity within the 64 pixels of the scratch row at `marks`, as
// a word whose bit j is pixel j: all ones carry-less times the marks.
TAV_AVX2 inline __m128i WordParity(const uint8_t* marks) {
    uint32_t low = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(marks))));
    uint32_t high = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(marks + 32))));
    __m128i word = _mm_insert_epi32(_mm_cvtsi32_si128(static_cast<int>(low)), static_cast<int>(high), 1);
    return _mm_clmulepi64_si128(word, _mm_set1_epi32(-1), 0x00);
}

// The 32 output bytes of the block at `marks`. `carry` is all ones where an
// odd number of transitions lie before the block, and becomes the same for
// the next block.
TAV_AVX2 inline __m256i Block(const uint8_t* marks, __m256i& carry) {
    __m128i w0 = WordParity(marks), w1 = WordParity(marks + 64);
    __m128i w2 = WordParity(marks + 128), w3 = WordParity(marks + 192);
    __m256i words = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(w0, w1)),
                                            _mm_unpacklo_epi64(w2, w3), 1);
    // Each word's own parity (its top bit) over the whole word; then, per
    // word, the parity of the words before it in the block.
    __m256i own = _mm256_shuffle_epi32(_mm256_srai_epi32(words, 31), 0xF5);
    __m256i before = _mm256_blend_epi32(_mm256_permute4x64_epi64(own, 0x90), _mm256_setzero_si256(), 0x03);
    __m256i pairs = _mm256_xor_si256(own, before);
    __m256i upTo = _mm256_xor_si256(pairs, _mm256_permute2x128_si256(pairs, pairs, 0x08));
    words = _mm256_xor_si256(words, _mm256_xor_si256(_mm256_xor_si256(upTo, own), carry));
    carry = _mm256_xor_si256(carry, _mm256_permute4x64_epi64(upTo, 0xFF));
    return ReverseBitsInBytes(words);
}

// Stores the first `count` (1 to 32) bytes of `v`, without a call.
TAV_AVX2 inline void StoreFirst(uint8_t* at, __m256i v, size_t count) {
    alignas(32) uint8_t bytes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), v);
    if (count == 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
    } else if (count >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(v));
        std::memcpy(at + count - 16, bytes + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(at, bytes, 8);
        std::memcpy(at + count - 8, bytes + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(at, bytes, 4);
        std::memcpy(at + count - 4, bytes + count - 4, 4);
    } else {
        for (size_t i = 0; i < count; ++i) at[i] = bytes[i];
    }
}

// Marks every transition but the last. With no two equal, a mark is a
// store; otherwise equal ones must cancel, so each flips its byte.
template <bool kSomeEqual>
TAV_AVX2 inline void Mark(uint8_t* scratch, const uint8_t* list, size_t count) {
    for (size_t i = 0; i + 1 < count; ++i) {
        uint32_t at = static_cast<uint32_t>(LoadElement(list, i));
        if constexpr (kSomeEqual) {
            scratch[at] ^= kMark;
        } else {
            scratch[at] = kMark;
        }
    }
}

// The `count` transitions at `list`, sound, the last of them `last` pixels
// (1 to kScratchPixels - 1, within the output).
TAV_AVX2 size_t Draw(const uint8_t* list, size_t count, bool someEqual, int32_t last, uint8_t* output) {
    alignas(32) uint8_t scratch[kScratchPixels];
    const size_t bytes = (static_cast<size_t>(last) + 7) / 8;
    const size_t blocks = (bytes + kBlockBytes - 1) / kBlockBytes;
    for (size_t i = 0; i < blocks * kBlockPixels; i += 32) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(scratch + i), _mm256_setzero_si256());
    }
    if (someEqual) {
        Mark<true>(scratch, list, count);
    } else {
        Mark<false>(scratch, list, count);
    }
    __m256i carry = _mm256_setzero_si256();
    for (size_t b = 0; b + 1 < blocks; ++b) {
        __m256i v = Block(scratch + b * kBlockPixels, carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + b * kBlockBytes), v);
    }
    // The last block: the pixels from the last transition to its byte's end
    // are 0, the run that starts there is not drawn.
    const size_t lastBlock = blocks - 1;
    __m256i v = Block(scratch + lastBlock * kBlockPixels, carry);
    const size_t tail = bytes - lastBlock * kBlockBytes;
    const unsigned decided = static_cast<unsigned>(last) % 8;
    const uint8_t keep = decided == 0 ? 0xFF : static_cast<uint8_t>(0xFF00u >> decided);
    __m256i lastByte = _mm256_cmpeq_epi8(
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                         25, 26, 27, 28, 29, 30, 31),
        _mm256_set1_epi8(static_cast<char>(tail - 1)));
    v = _mm256_and_si256(v, _mm256_blendv_epi8(_mm256_set1_epi8(-1), _mm256_set1_epi8(static_cast<char>(keep)),
                                               lastByte));
    StoreFirst(output + lastBlock * kBlockBytes, v, tail);
    return bytes;
}

}  // namespace

TAV_AVX2_ENTRY size_t ConvertRunListAvx2(const void* runList, size_t elementCount, size_t firstIndex,
                                         uint8_t* output, size_t outputCapacity) {
    const auto* list = static_cast<const uint8_t*>(runList);
    if (firstIndex < elementCount && elementCount - firstIndex > kFewestTransitions &&
        LoadElement(list, elementCount - 1) == RUN_LIST_END) {
        const uint8_t* transitions = list + 4 * firstIndex;
        const size_t count = elementCount - firstIndex - 1;
        const int32_t last = LoadElement(transitions, count - 1);
        const int64_t capacityPixels = outputCapacity >= size_t{kScratchPixels} / 8
                                           ? int64_t{kScratchPixels} - 1
                                           : int64_t(outputCapacity) * 8;
        if (last > 0 && last <= capacityPixels && int64_t(count) * kLongestMeanRun >= last) {
            Order order = CheckOrder(transitions, count);
            if (order.neverFalls) return Draw(transitions, count, order.someEqual, last, output);
        }
    }
    return ConvertRunListScalar(runList, elementCount, firstIndex, output, outputCapacity);
}

#endif  // TAV_HAVE_AVX2_TIER
