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
//     one before it: so every transition lies in [0, Last()]. Lists of up
//     to kFewest compare each transition with its neighbour; longer ones
//     compare each, as unsigned, with Last() (a negative one compares as
//     above 2^31), and then the differences of neighbours, exact since
//     both lie in [0, Last()], say whether any falls;
//   - the last transition, Last(), is 1 to kSoundLastMax and lies within
//     the output, so its Bytes() fit both the output and a scratch row of
//     kSoundLastMax + 1 pixels;
//   - a bound on the runs between two transitions, the run that ends at the
//     last one left out, and whether two transitions may be equal: for
//     lists of more than kFewest transitions the longest run and whether
//     two are equal, from the differences of neighbours, exact because both
//     are in [0, Last()]; for shorter lists, which no form asks, Last() and
//     "they may", at no cost. A caller that asks for the bound on runs only
//     of lists that end above a pixel says so, and the others get Last(),
//     also at no cost.
// Nothing is inferred from sums of differences. Checked builds recompute
// every fact element by element in 64-bit arithmetic and compare.
//
// Every other list goes to the scalar walk, which clamps what is unsound.
#pragma once

#include "convert/run_list_tiers.h"

#ifdef TAV_HAVE_VECTOR_TIERS

#include <immintrin.h>

#include <algorithm>
#include <climits>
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
    // Lists of up to this many transitions get the trivial bounds.
    static constexpr size_t kFewest = 8;

    // Whether the list of `elementCount` elements at `runList`, read from
    // element `firstIndex` on, is sound for an output of `outputCapacity`
    // bytes: the facts above, or nothing. A caller that draws only lists of
    // up to kMost transitions says so, and then pays for no more; so does
    // one that asks RunBound() only of lists whose Last() is above
    // kRunsAbove.
    template <size_t kMost = SIZE_MAX, int32_t kRunsAbove = 0>
    [[gnu::always_inline]] TAV_TIER_TARGET(avx2) static std::optional<SoundList> Check(
        const void* runList, size_t elementCount, size_t firstIndex, size_t outputCapacity) {
        const auto* list = static_cast<const uint8_t*>(runList);
        if (elementCount < 2 || firstIndex > elementCount - 2) return std::nullopt;
        if (Element(list, elementCount - 1) != RUN_LIST_END) return std::nullopt;
        const uint8_t* transitions = list + 4 * firstIndex;
        const size_t count = elementCount - firstIndex - 1;
        const int32_t last = Element(transitions, count - 1);
        // From 1 to kSoundLastMax, and its bytes within the output: last <=
        // 8 * capacity exactly where ceil(last / 8) <= capacity, which needs
        // no product that could overflow, whatever size_t the capacity is.
        if (last <= 0 || last > kSoundLastMax) return std::nullopt;
        if ((static_cast<size_t>(last) + 7) / 8 > outputCapacity) return std::nullopt;
        if (count > kMost) return std::nullopt;
        if constexpr (kMost > kFewest) {
            if (count > kFewest) {
                if (last > kRunsAbove) return CheckMany<true>(transitions, count, last);
                return CheckMany<false>(transitions, count, last);
            }
        }
        if (count == 1) return Made(SoundList(transitions, 1, last, last, false), false);
        // Up to eight transitions: those at min(i, count - 1), so that the
        // loads past the list read the last again and nothing past it, each
        // against the one before and the first against 0, with no branch on
        // the count. A caller of lists of up to four needs one vector.
        const size_t final = count - 1;
        auto at = [&](size_t i) { return Element(transitions, std::min(i, final)); };
        const __m128i low = _mm_setr_epi32(at(0), at(1), at(2), kMost <= 4 ? last : at(3));
        __m128i falls = _mm_cmpgt_epi32(_mm_slli_si128(low, 4), low);
        if constexpr (kMost > 4) {
            const __m128i high = _mm_setr_epi32(at(4), at(5), at(6), last);
            falls = _mm_or_si128(falls, _mm_cmpgt_epi32(_mm_alignr_epi8(high, low, 12), high));
        }
        if (_mm_testz_si128(falls, falls) == 0) return std::nullopt;
        return Made(SoundList(transitions, count, last, last, true), false);
    }

    // The transitions before the last element of a list of `elementCount`
    // read from `firstIndex` (0 when there are none): what Count() will be,
    // for an entry to choose how much of the gate to ask for.
    static size_t TransitionsBefore(size_t elementCount, size_t firstIndex) {
        return firstIndex < elementCount ? elementCount - firstIndex - 1 : 0;
    }

    const uint8_t* Transitions() const { return transitions_; }  // Count() elements
    size_t Count() const { return count_; }
    int32_t Last() const { return static_cast<int32_t>(facts_ & kFactMask); }
    size_t Bytes() const { return (static_cast<size_t>(Last()) + 7) / 8; }
    // No run between two transitions but the one that ends at the last is
    // longer than this.
    int32_t RunBound() const { return static_cast<int32_t>(facts_ >> kFactBits & kFactMask); }
    // False only where no two transitions are equal.
    bool MayRepeat() const { return (facts_ >> (2 * kFactBits)) != 0; }

    // Transition i, i below Count().
    int32_t At(size_t i) const {
        TAV_CHECK(i < Count());
        return Element(transitions_, i);
    }

private:
    // Last(), RunBound() and MayRepeat() in one word, so that a list is two
    // words and goes to a form in two registers.
    static constexpr unsigned kFactBits = 14;
    static constexpr uint32_t kFactMask = (1u << kFactBits) - 1;
    static_assert(kSoundLastMax <= kFactMask);

    SoundList(const uint8_t* transitions, size_t count, int32_t last, int32_t runBound, bool mayRepeat)
        : transitions_(transitions),
          count_(static_cast<uint32_t>(count)),
          facts_(static_cast<uint32_t>(last) | static_cast<uint32_t>(runBound) << kFactBits |
                 uint32_t{mayRepeat} << (2 * kFactBits)) {}

    static int32_t Element(const uint8_t* list, size_t index) {
        int32_t element;
        std::memcpy(&element, list + 4 * index, sizeof element);
        return element;
    }

    // Lists of more than kFewest transitions, eight at a time, the last eight
    // overlapping the ones before them: every transition, compared as
    // unsigned with the last, lies in [0, last] (a negative one compares as
    // above 2^31); so the differences of neighbours are exact, and their
    // least says whether any falls (below 0) or repeats (0), their greatest
    // (kBoundRuns) how long the longest run is.
    template <bool kBoundRuns>
    [[gnu::always_inline]] TAV_TIER_TARGET(avx2) static std::optional<SoundList> CheckMany(const uint8_t* transitions,
                                                                                         size_t count, int32_t last) {
        if (count > UINT32_MAX) return std::nullopt;
        if (static_cast<uint32_t>(Element(transitions, 0)) > static_cast<uint32_t>(last)) return std::nullopt;
        __m256i highest = _mm256_setzero_si256();
        __m256i runs = _mm256_setzero_si256();
        __m256i gaps = _mm256_set1_epi32(INT32_MAX);
        auto compare = [&](size_t i, __m256i counted) TAV_TIER_TARGET(avx2) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(transitions + 4 * i));
            const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(transitions + 4 * i - 4));
            highest = _mm256_max_epu32(highest, v);
            const __m256i d = _mm256_sub_epi32(v, previous);
            gaps = _mm256_min_epi32(gaps, d);
            if constexpr (kBoundRuns) runs = _mm256_max_epi32(runs, _mm256_and_si256(d, counted));
        };
        // Two steps a turn: the loop's own add, compare and branch are
        // some three of a step's ten instructions.
#pragma GCC unroll 2
        for (size_t i = 1; i + 8 < count; i += 8) compare(i, _mm256_set1_epi32(-1));
        compare(count - 8, _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0));
        // No lane's highest above the last, as unsigned: a lane at most the
        // last is left as it is by the maximum with it.
        const __m256i lastLanes = _mm256_set1_epi32(last);
        const __m256i within = _mm256_cmpeq_epi32(_mm256_max_epu32(highest, lastLanes), lastLanes);
        if (_mm256_movemask_epi8(within) != -1) return std::nullopt;
        // Every transition is in [0, last]: the differences are exact. One
        // below 0 falls; one of 0 repeats.
        if (_mm256_movemask_ps(_mm256_castsi256_ps(gaps)) != 0) return std::nullopt;
        const bool repeats = _mm256_movemask_epi8(_mm256_cmpeq_epi32(gaps, _mm256_setzero_si256())) != 0;
        if constexpr (!kBoundRuns) return Made(SoundList(transitions, count, last, last, repeats), false);
        __m128i longest = _mm_max_epi32(_mm256_castsi256_si128(runs), _mm256_extracti128_si256(runs, 1));
        longest = _mm_max_epi32(longest, _mm_shuffle_epi32(longest, 0x4E));
        longest = _mm_max_epi32(longest, _mm_shuffle_epi32(longest, 0xB1));
        return Made(SoundList(transitions, count, last, _mm_cvtsi128_si32(longest), repeats), true);
    }

    // A list the gate passed; checked builds prove its facts again, element
    // by element in 64 bits: its bound on runs exact where `runsBounded`.
    static SoundList Made(SoundList list, [[maybe_unused]] bool runsBounded) {
#ifdef TAV_CHECKED
        int64_t previous = 0, longest = 0;
        bool repeats = false;
        for (size_t i = 0; i < list.Count(); ++i) {
            int64_t t = Element(list.transitions_, i);
            TAV_CHECK(t >= previous && t <= list.Last());
            if (i > 0 && t == previous) repeats = true;
            if (i > 0 && i + 1 < list.Count()) longest = std::max(longest, t - previous);
            previous = t;
        }
        TAV_CHECK(previous == list.Last() && list.Last() >= 1 && list.Last() <= kSoundLastMax);
        TAV_CHECK(longest <= list.RunBound() && (list.MayRepeat() || !repeats));
        if (list.Count() > kFewest) TAV_CHECK(repeats == list.MayRepeat());
        TAV_CHECK(runsBounded ? longest == list.RunBound() : list.RunBound() == list.Last());
#endif
        return list;
    }

    const uint8_t* transitions_;
    uint32_t count_;
    uint32_t facts_;
};

#endif  // TAV_HAVE_VECTOR_TIERS
