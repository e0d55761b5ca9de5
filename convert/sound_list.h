// The gate of the vector tiers: the one place that decides whether a run
// list is sound, and the type that carries what it proved to the forms that
// draw it. A SoundList is made by SoundList::Check alone, so a form that
// takes one draws only lists the gate passed, and a form that needs a fact
// the gate does not prove cannot be written without changing the gate.
//
// What Check proves, each fact directly from the elements:
//   - the list ends with its terminator, and at least one transition lies
//     before it;
//   - the first transition is not negative, and no transition is below the
//     one before it (each compared with its neighbour, exactly): so every
//     transition lies in [0, Last()];
//   - the last transition, Last(), is 1 to kSoundLastMax and lies within
//     the output, so its Bytes() fit both the output and a scratch row of
//     kSoundLastMax + 1 pixels;
//   - the longest run between two transitions, the run that ends at the
//     last one left out, and whether two transitions are equal: the
//     differences of neighbours, exact because both are in [0, Last()].
// Nothing is inferred from sums of differences. Checked builds recompute
// every fact element by element in 64-bit arithmetic and compare.
//
// Every other list goes to the scalar walk, which clamps what is unsound.
#pragma once

#include "convert/run_list_tiers.h"

#ifdef TAV_HAVE_VECTOR_TIERS

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "convert/checked.h"
#include "convert/run_list.h"

// The longest line, in pixels to its last transition, that the vector
// tiers draw; their scratch rows hold one pixel more, so that a mark at the
// last transition falls inside.
inline constexpr int32_t kSoundLastMax = 16383;

class SoundList {
public:
    // Whether the list of `elementCount` elements at `runList`, read from
    // element `firstIndex` on, is sound for an output of `outputCapacity`
    // bytes: the facts above, or nothing.
    TAV_TIER_TARGET(avx2) [[gnu::always_inline]] static inline std::optional<SoundList> Check(
        const void* runList, size_t elementCount, size_t firstIndex, size_t outputCapacity);

    const uint8_t* Transitions() const { return transitions_; }  // Count() elements
    size_t Count() const { return count_; }
    int32_t Last() const { return last_; }
    size_t Bytes() const { return (static_cast<size_t>(last_) + 7) / 8; }
    int32_t LongestRunBeforeLast() const { return longestRunBeforeLast_; }  // 0 below 3 transitions
    bool Repeats() const { return repeats_; }

    // Transition i, i below Count().
    int32_t At(size_t i) const {
        TAV_CHECK(i < count_);
        int32_t t;
        std::memcpy(&t, transitions_ + 4 * i, sizeof t);
        return t;
    }

private:
    SoundList(const uint8_t* transitions, size_t count, int32_t last, int32_t longestRunBeforeLast, bool repeats)
        : transitions_(transitions),
          count_(count),
          last_(last),
          longestRunBeforeLast_(longestRunBeforeLast),
          repeats_(repeats) {}

    static int32_t Element(const uint8_t* list, size_t index) {
        int32_t element;
        std::memcpy(&element, list + 4 * index, sizeof element);
        return element;
    }

#ifdef TAV_CHECKED
    // The facts again, element by element in 64 bits: the gate's vector
    // arithmetic must agree.
    static void Verify(const SoundList& list) {
        int64_t previous = 0, longest = 0;
        bool repeats = false;
        for (size_t i = 0; i < list.count_; ++i) {
            int64_t t = Element(list.transitions_, i);
            TAV_CHECK(t >= previous && t <= list.last_);
            if (i > 0 && t == previous) repeats = true;
            if (i > 0 && i + 1 < list.count_) longest = std::max(longest, t - previous);
            previous = t;
        }
        TAV_CHECK(previous == list.last_ && list.last_ >= 1 && list.last_ <= kSoundLastMax);
        TAV_CHECK(longest == list.longestRunBeforeLast_ && repeats == list.repeats_);
    }
#endif

    const uint8_t* transitions_;
    size_t count_;
    int32_t last_;
    int32_t longestRunBeforeLast_;
    bool repeats_;
};

TAV_TIER_TARGET(avx2) inline std::optional<SoundList> SoundList::Check(const void* runList, size_t elementCount,
                                                                      size_t firstIndex, size_t outputCapacity) {
    const auto* list = static_cast<const uint8_t*>(runList);
    if (firstIndex >= elementCount || elementCount - firstIndex < 2) return std::nullopt;
    if (Element(list, elementCount - 1) != RUN_LIST_END) return std::nullopt;
    const uint8_t* transitions = list + 4 * firstIndex;
    const size_t count = elementCount - firstIndex - 1;
    const int32_t last = Element(transitions, count - 1);
    // In 64 bits: the capacity may be any size_t.
    const uint64_t limit = std::min<uint64_t>(std::min<uint64_t>(outputCapacity, kSoundLastMax / 8 + 1) * 8,
                                              uint64_t{kSoundLastMax});
    if (last <= 0 || static_cast<uint64_t>(last) > limit) return std::nullopt;
    if (count == 1) return SoundList(transitions, 1, last, 0, false);

    __m256i falls, runs, gaps;
    if (count <= 8) {
        // One masked load, which reads nothing past the list; the lanes past
        // it hold the last transition. Each lane against the one before.
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i inList = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lane);
        const __m256i v = _mm256_blendv_epi8(
            _mm256_set1_epi32(last), _mm256_maskload_epi32(reinterpret_cast<const int*>(transitions), inList),
            inList);
        const __m256i previous = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
        // Not negative, every lane: the first among them.
        falls = _mm256_or_si256(_mm256_cmpgt_epi32(previous, v), v);
        const __m256i d = _mm256_sub_epi32(v, previous);
        // The differences of lanes 1 to count - 1 for the gaps, of lanes 1
        // to count - 2 for the runs (lane 0's is 0).
        const __m256i compared =
            _mm256_andnot_si256(_mm256_cmpeq_epi32(lane, _mm256_setzero_si256()), inList);
        gaps = _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MAX), d, compared);
        runs = _mm256_and_si256(d, _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count) - 1), lane));
    } else {
        // Eight transitions at a time, each against the one before, the
        // last eight overlapping the ones before them; the first one's sign
        // on its own.
        falls = _mm256_set1_epi32(Element(transitions, 0));
        runs = _mm256_setzero_si256();
        gaps = _mm256_set1_epi32(INT32_MAX);
        auto compare = [&](size_t i, __m256i counted) TAV_TIER_TARGET(avx2) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(transitions + 4 * i));
            const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(transitions + 4 * i - 4));
            falls = _mm256_or_si256(falls, _mm256_cmpgt_epi32(previous, v));
            const __m256i d = _mm256_sub_epi32(v, previous);
            gaps = _mm256_min_epi32(gaps, d);
            runs = _mm256_max_epi32(runs, _mm256_and_si256(d, counted));
        };
        size_t i = 1;
        for (; i + 8 < count; i += 8) compare(i, _mm256_set1_epi32(-1));
        compare(count - 8, _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0));
    }
    // A sign bit in `falls`: a fall, or a negative first transition.
    if (_mm256_movemask_ps(_mm256_castsi256_ps(falls)) != 0) return std::nullopt;
    // Every transition is now in [0, last], so the differences were exact.
    __m128i longest = _mm_max_epi32(_mm256_castsi256_si128(runs), _mm256_extracti128_si256(runs, 1));
    longest = _mm_max_epi32(longest, _mm_shuffle_epi32(longest, 0x4E));
    longest = _mm_max_epi32(longest, _mm_shuffle_epi32(longest, 0xB1));
    __m128i shortest = _mm_min_epi32(_mm256_castsi256_si128(gaps), _mm256_extracti128_si256(gaps, 1));
    shortest = _mm_min_epi32(shortest, _mm_shuffle_epi32(shortest, 0x4E));
    shortest = _mm_min_epi32(shortest, _mm_shuffle_epi32(shortest, 0xB1));
    SoundList sound(transitions, count, last, _mm_cvtsi128_si32(longest), _mm_cvtsi128_si32(shortest) == 0);
#ifdef TAV_CHECKED
    Verify(sound);
#endif
    return sound;
}

#endif  // TAV_HAVE_VECTOR_TIERS
