// The vector tiers' gate on its own: for lists built at the edges of its
// arithmetic, every fact it claims against the same facts worked out
// element by element in 64 bits, with each list touching a no-access page
// at its start or its end, so that a read outside it faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "convert/run_list_tiers.h"
#include "tests/support/guarded_memory.h"

#ifdef TAV_HAVE_VECTOR_TIERS
#include "convert/sound_list.h"

namespace {

TAV_TIER_TARGET(avx2) std::optional<SoundList> CheckAny(const void* list, size_t count, size_t first, size_t capacity) {
    return SoundList::Check(list, count, first, capacity);
}

TAV_TIER_TARGET(avx2) std::optional<SoundList> CheckFew(const void* list, size_t count, size_t first, size_t capacity) {
    return SoundList::Check<4>(list, count, first, capacity);
}

// A caller that asks for the bound on runs only of lists that end above
// pixel kRunsAbove.
constexpr int32_t kRunsAbove = 4096;
TAV_TIER_TARGET(avx2) std::optional<SoundList> CheckLongRuns(const void* list, size_t count, size_t first,
                                                             size_t capacity) {
    return SoundList::Check<SIZE_MAX, kRunsAbove>(list, count, first, capacity);
}

bool GateRuns() {
    for (const ConversionTier& tier : ConversionTiers()) {
        if (std::strcmp(tier.name, "avx2") == 0) return TierRuns(tier);
    }
    return false;
}

// What the gate must say of a list.
struct Facts {
    bool sound = false;
    size_t count = 0;
    int64_t last = 0;
    int64_t longest = 0;  // the longest run but the last
    bool repeats = false;
};

Facts Expected(const std::vector<int32_t>& list, size_t firstIndex, size_t capacity) {
    Facts facts;
    if (firstIndex >= list.size() || list.size() - firstIndex < 2 || list.back() != -1) return facts;
    facts.count = list.size() - firstIndex - 1;
    int64_t previous = 0;
    for (size_t i = 0; i < facts.count; ++i) {
        int64_t t = list[firstIndex + i];
        if (t < previous) return facts;
        if (i > 0 && t == previous) facts.repeats = true;
        if (i > 0 && i + 1 < facts.count) facts.longest = std::max(facts.longest, t - previous);
        previous = t;
    }
    facts.last = previous;
    const int64_t limit = std::min<int64_t>(int64_t(std::min<size_t>(capacity, 4096)) * 8, kSoundLastMax);
    facts.sound = facts.last >= 1 && facts.last <= limit;
    return facts;
}

// Lists from a few structural choices: a ramp from a start by a step (near
// INT32_MAX, below 0, at 0), with repeats, a fall, or a negative position
// now and then, ending at a last position around the row's end or not.
std::vector<int32_t> BuildList(std::mt19937& random, size_t& firstIndex, size_t& capacity) {
    auto pick = [&](int n) { return static_cast<int>(random() % uint32_t(n)); };
    const size_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 15, 16, 17, 24, 33, 100, 1000};
    const size_t count = counts[size_t(pick(int(std::size(counts))))];
    const int64_t starts[] = {0, 1, 5, 200, 16000, INT32_MAX - 3000, INT32_MAX - 40, -1, -5000, INT32_MIN};
    int64_t position = starts[pick(int(std::size(starts)))];
    const int64_t steps[] = {0, 1, 2, 7, 64, 65, 256, 257, 300, 1000, 1 << 20};
    const int64_t step = steps[pick(int(std::size(steps)))];
    std::vector<int32_t> list = {int32_t(pick(3) - 1)};  // element 0, a transition in the opposite polarity
    for (size_t i = 0; i < count; ++i) {
        list.push_back(static_cast<int32_t>(position));  // wraps as a host's arithmetic would
        int choice = pick(100);
        if (choice < 5) position -= 1 + pick(300);
        else if (choice < 15) position += 0;
        else position += step;
    }
    if (count != 0 && pick(3) == 0) list.back() = 16383 + pick(3) - 1;
    // Mostly the terminator; now and then none, or a negative value that
    // is not it.
    const int ending = pick(40);
    if (ending >= 3) list.push_back(-1);
    else if (ending == 1) list.push_back(-2);
    else if (ending == 2) list.push_back(INT32_MIN);
    firstIndex = size_t(pick(2));
    const int64_t last = list.size() > 1 ? std::max<int64_t>(list[list.size() - 2], 0) : 0;
    const size_t needed = size_t(std::min<int64_t>(last, 1 << 20) + 7) / 8;
    const size_t capacities[] = {needed, needed + 1, needed - (needed > 0), 2047, 2048, 4096, SIZE_MAX};
    capacity = capacities[pick(int(std::size(capacities)))];
    return list;
}

// Lists whose every difference of neighbours is not negative once taken
// in 32 bits, though a position falls below 0: the range must be proved
// position by position.
TEST(SoundListGate, RefusesFallsThatWrapToRises) {
    if (!GateRuns()) GTEST_SKIP() << "this CPU does not run the vector tiers";
    const std::vector<std::vector<int32_t>> lists = {
        {0, 16000, INT32_MIN + 10, 5, 100, 200, 300, 400, 500, 600, 16383, -1},
        {0, 100, 200, 300, 400, 500, 600, 700, 16000, INT32_MIN + 10, 5, 16383, -1},
        {0, 16000, INT32_MIN + 10, 5, 16383, -1},
    };
    for (const std::vector<int32_t>& elements : lists) {
        for (GuardedBlock::Edge edge : {GuardedBlock::AT_START, GuardedBlock::AT_END}) {
            GuardedBlock list(elements.data(), 4 * elements.size(), edge);
            EXPECT_FALSE(CheckAny(list.data(), elements.size(), 1, 4096).has_value()) << elements.size();
        }
    }
}

TEST(SoundListGate, ClaimsExactlyTheFactsOfEachList) {
    if (!GateRuns()) GTEST_SKIP() << "this CPU does not run the vector tiers";
    std::mt19937 random(20261225);
    size_t sound = 0;
    for (int round = 0; round < 6000; ++round) {
        size_t firstIndex = 0, capacity = 0;
        std::vector<int32_t> elements = BuildList(random, firstIndex, capacity);
        const Facts want = Expected(elements, firstIndex, capacity);
        sound += want.sound;
        for (GuardedBlock::Edge edge : {GuardedBlock::AT_START, GuardedBlock::AT_END}) {
            GuardedBlock list(elements.data(), 4 * elements.size(), edge);
            std::string what = "round " + std::to_string(round) + " count " + std::to_string(want.count) +
                               " capacity " + std::to_string(capacity);
            const std::optional<SoundList> have = CheckAny(list.data(), elements.size(), firstIndex, capacity);
            ASSERT_EQ(have.has_value(), want.sound) << what;
            const std::optional<SoundList> few = CheckFew(list.data(), elements.size(), firstIndex, capacity);
            ASSERT_EQ(few.has_value(), want.sound && want.count <= 4) << what;
            if (!have) continue;
            EXPECT_EQ(have->Transitions(), list.data() + 4 * firstIndex) << what;
            EXPECT_EQ(have->Count(), want.count) << what;
            EXPECT_EQ(have->Last(), want.last) << what;
            EXPECT_EQ(have->Bytes(), size_t(want.last + 7) / 8) << what;
            EXPECT_GE(have->RunBound(), want.longest) << what;
            EXPECT_TRUE(have->MayRepeat() || !want.repeats) << what;
            if (want.count > SoundList::kFewest) {
                EXPECT_EQ(have->RunBound(), want.longest) << what;
                EXPECT_EQ(have->MayRepeat(), want.repeats) << what;
            }
            if (few) {
                EXPECT_EQ(few->Count(), want.count) << what;
                EXPECT_EQ(few->Last(), want.last) << what;
            }
            // The same facts, but the bound on runs, which is exact above
            // kRunsAbove and Last() elsewhere.
            const std::optional<SoundList> longRuns =
                CheckLongRuns(list.data(), elements.size(), firstIndex, capacity);
            ASSERT_TRUE(longRuns.has_value()) << what;
            EXPECT_EQ(longRuns->Count(), want.count) << what;
            EXPECT_EQ(longRuns->Last(), want.last) << what;
            EXPECT_EQ(longRuns->MayRepeat(), have->MayRepeat()) << what;
            const bool bounded = want.count > SoundList::kFewest && want.last > kRunsAbove;
            EXPECT_EQ(longRuns->RunBound(), bounded ? want.longest : want.last) << what;
        }
    }
    EXPECT_GT(sound, 600u) << "too few sound lists to learn from";
}

}  // namespace

#endif  // TAV_HAVE_VECTOR_TIERS
