// The scalar tier of the conversion, the reference of the others, the
// group walk, and the choice of tier that ConvertRunList calls.
//
// Both conversions walk the transitions once, front to back, keeping the
// current group as a word filled ahead with the colour of the open run. The
// reference one follows the group algorithm step by step. The fast one uses
// the machine word as its group, takes the transitions in pairs, and keeps
// its branches predictable: on text, where leaving a group is a coin toss, a
// finished group is stored through an address chosen without a jump (see
// Step), and the element checks that a sound list always passes are
// branches that never go the other way.
#include "convert/run_list.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "convert/checked.h"
#include "convert/cpu_features.h"
#include "convert/run_list_tiers.h"

static_assert(std::endian::native == std::endian::little,
              "group words are stored in little-endian byte order");

namespace {

int32_t LoadElement(const uint8_t* list, size_t index) {
    int32_t element;
    std::memcpy(&element, list + 4 * index, sizeof element);
    return element;
}

template <class W>
void StoreWord(uint8_t* at, W word) {
    std::memcpy(at, &word, sizeof word);
}

// Positions are drawn only up to the pixel count of the output, which may
// exceed what a position can hold.
int64_t CapacityInPixels(size_t outputCapacity) {
    return outputCapacity > static_cast<size_t>(INT32_MAX) / 8 ? int64_t{INT32_MAX}
                                                                : int64_t(outputCapacity) * 8;
}

// A position below the previous one counts as the previous one; none lies
// beyond the output.
int32_t SoundPosition(int32_t element, int32_t previous, int64_t capacityPixels) {
    int64_t position = std::max(element, previous);
    return static_cast<int32_t>(std::min(position, capacityPixels));
}

// The pixels of the last, partial group: its first ceil(n / 8) bytes.
template <class W>
size_t StorePartialGroup(uint8_t* at, W word, unsigned decidedPixels) {
    size_t bytes = (decidedPixels + 7) / 8;
    std::memcpy(at, &word, bytes);
    return bytes;
}

struct GroupWalk {
    int32_t position = 0;
    int64_t slot = 31;  // 31 - (position - first pixel of the group)
    uint32_t groupWord = 0;
    size_t groupOffset = 0;
};

void AdvanceTo(GroupWalk& walk, uint8_t* output, int32_t t, uint32_t colourWord) {
    int64_t length = int64_t(t) - walk.position;
    walk.position = t;
    walk.slot -= length;
    if (walk.slot >= 0) return;
    StoreWord(output + walk.groupOffset, walk.groupWord);
    walk.groupOffset += 4;
    int64_t whole = (-walk.slot - 1) / 32;
    for (int64_t g = 0; g < whole; ++g) {
        StoreWord(output + walk.groupOffset, colourWord);
        walk.groupOffset += 4;
    }
    walk.slot &= 31;
    walk.groupWord = colourWord;
}

// The groups of the fast walk: pixel p of a machine-word group.
template <class W>
inline constexpr auto fillFrom = [] {
    std::array<W, 8 * sizeof(W)> masks{};
    for (unsigned p = 0; p < masks.size(); ++p) masks[p] = GroupFillFrom<W>(p);
    return masks;
}();

static_assert(fillFrom<uint32_t>[31 - 7] == fillMasks[7]);

// Where a walk may call memset, runs of more than this many whole groups go
// to it: a word loop of varying length ends in a mispredicted branch, and
// memset, which has its own, fills long runs faster.
constexpr size_t kCallGroups = 2;

// Where the fast walk stands between transitions. The current group, the
// one holding `position`, has its decided pixels before `position` and, from
// there to its end, the colour of the run that starts at `position`: its
// last pixel is that colour. The groups before it are stored.
template <class W>
struct FastWalk {
    static constexpr unsigned kGroupPixels = 8 * sizeof(W);

    const uint8_t* next;  // the element to read next
    const uint8_t* end;   // one past the last whole element
    uint8_t* output;
    int32_t capacityPixels;
    int32_t position;
    W groupWord;
};

// The colour of the run that starts at the current position, as a whole word.
// Taken from the group word, so the compiler cannot turn the word loop that
// stores it into a call of memset.
template <class W>
W RunColour(W groupWord) {
    return W(0) - ((groupWord >> (8 * sizeof(W) - 8)) & 1);
}

// The groups from `from` up to `to`, wholly inside the run that the
// transition being taken ends, get the run's colour. Without `kMayCall` the
// fill is always a word loop: the sparse walk makes no call, so its values
// need not live in the few registers that a call preserves.
template <class W, bool kMayCall>
[[gnu::always_inline]] inline void FillWholeGroups(FastWalk<W>& walk, size_t from, size_t to) {
    W colour = RunColour(walk.groupWord);
    if (kMayCall && to - from > kCallGroups) {
        std::memset(walk.output + from * sizeof(W), static_cast<int>(colour & 0xFF),
                    (to - from) * sizeof(W));
        return;
    }
    for (size_t g = from; g < to; ++g) StoreWord(walk.output + g * sizeof(W), colour);
}

// The position that an unsound element counts as (see MakeSound). A call,
// so that the clamping cannot become a conditional move on the common path.
[[gnu::cold]] [[gnu::noinline]] int32_t Unsound(int32_t t, int32_t position, int32_t capacityPixels) {
    return t < position ? position : capacityPixels;
}

// Makes a position sound: one below the last position counts as it, one
// beyond the capacity as the capacity. False at the terminator. A sound list
// passes both tests, so they cost two predicted branches.
template <class W>
[[gnu::always_inline]] inline bool MakeSound(const FastWalk<W>& walk, int32_t& t) {
    if (t < walk.position || t > walk.capacityPixels) [[unlikely]] {
        if (t == RUN_LIST_END) return false;
        t = Unsound(t, walk.position, walk.capacityPixels);
    }
    return true;
}

// Dense: transitions close together. Most stay in the current group, so the
// test of leaving it is well predicted, and a transition costs one
// exclusive or with a mask. Also right for lines of few transitions, whose
// branches cost little next to their long runs.
//
// Sparse: transitions far apart, as on text. Whether one leaves the current
// group is a coin toss, so nothing depends on it by a jump: the group a
// transition finishes is stored into the output or into a scratch word, the
// address chosen by a conditional move. A run that covers whole groups is
// rare enough on such lines to be a predicted branch.
enum class Spacing { kDense, kSparse };

// `word`, or `restart` when `target` lies beyond `current`: a conditional
// move, which the compiler would otherwise make a jump of, or a longer
// sequence of masking.
template <class W>
[[gnu::always_inline]] inline W RestartBeyond(size_t target, size_t current, W word, W restart) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    static_assert(sizeof(W) == sizeof(size_t));
    asm("cmp %[target], %[current]\n\tcmovb %[restart], %[word]"
        : [word] "+r"(word)
        : [restart] "r"(restart), [target] "r"(target), [current] "r"(current)
        : "cc");
    return word;
#else
    return target > current ? restart : word;
#endif
}

// One transition at t, closing a run of colour `closed`.
template <class W, Spacing kSpacing, W closed>
[[gnu::always_inline]] inline void Step(FastWalk<W>& walk, int32_t t, uint8_t* discard) {
    constexpr unsigned kGroupPixels = FastWalk<W>::kGroupPixels;
    size_t current = static_cast<uint32_t>(walk.position) / kGroupPixels;
    size_t target = static_cast<uint32_t>(t) / kGroupPixels;
    if constexpr (kSpacing == Spacing::kDense) {
        if (target != current) [[unlikely]] {
            StoreWord(walk.output + current * sizeof(W), walk.groupWord);
            FillWholeGroups<W, true>(walk, current + 1, target);
            walk.groupWord = closed;
        }
    } else {
        bool crossed = target > current;
        StoreWord(crossed ? walk.output + current * sizeof(W) : discard, walk.groupWord);
        if (target > current + 1) [[unlikely]] FillWholeGroups<W, false>(walk, current + 1, target);
        // Past the group, the word starts anew in the colour of the run closed at t.
        walk.groupWord = RestartBeyond<W>(target, current, walk.groupWord, closed);
    }
    walk.groupWord ^= fillFrom<W>[static_cast<uint32_t>(t) % kGroupPixels];
    walk.position = t;
}

// Stores the decided pixels of the last group; returns the bytes written.
template <class W>
[[gnu::always_inline]] inline size_t Finish(const FastWalk<W>& walk) {
    constexpr unsigned kGroupPixels = FastWalk<W>::kGroupPixels;
    size_t group = static_cast<uint32_t>(walk.position) / kGroupPixels;
    unsigned decided = static_cast<uint32_t>(walk.position) % kGroupPixels;
    if (decided == 0) return group * sizeof(W);
    W word = walk.groupWord & ~fillFrom<W>[decided];  // the run from the last transition is not drawn
    return group * sizeof(W) + StorePartialGroup(walk.output + group * sizeof(W), word, decided);
}

// Takes every transition up to the terminator or the list's end and stores
// the decided pixels of the last group; returns the bytes written. Not
// inlined, so that each walk has the registers to itself. They go in
// pairs, so the colour each one closes is a constant. On sparse lines, the
// transitions that close runs of colour `shortColour` take the dense step:
// the runs of one colour are short on text (the strokes of the letters), and
// a transition that ends a short run seldom leaves its group, so the test of
// leaving it is predicted well and costs less than doing without it.
template <class W, Spacing kSpacing, W shortColour>
[[gnu::noinline]] size_t Transitions(const uint8_t* next, const uint8_t* end, uint8_t* output,
                                     int32_t capacityPixels) {
    constexpr Spacing kOpening = shortColour == W(0) ? Spacing::kDense : kSpacing;
    constexpr Spacing kClosing = shortColour != W(0) ? Spacing::kDense : kSpacing;
    FastWalk<W> walk{next, end, output, capacityPixels, 0, 0};
    W spare;
    uint8_t* discard = reinterpret_cast<uint8_t*>(&spare);
    // A list that ends with its terminator, as every complete one does, is
    // taken up to it, so that reading the terminator is no unusual pair.
    const uint8_t* stop = walk.end;
    if (stop != walk.next && LoadElement(stop - 4, 0) == RUN_LIST_END) stop -= 4;
    const uint8_t* pairsEnd = walk.next + static_cast<size_t>(stop - walk.next) / 8 * 8;
    while (walk.next != pairsEnd) {
        int32_t opening = LoadElement(walk.next, 0);
        int32_t closing = LoadElement(walk.next, 1);
        walk.next += 8;
        // A sound pair passes three tests; any other is taken one at a time.
        if (opening < walk.position || closing < opening || closing > walk.capacityPixels) [[unlikely]] {
            if (!MakeSound(walk, opening)) return Finish(walk);
            Step<W, kOpening, W(0)>(walk, opening, discard);
            if (!MakeSound(walk, closing)) return Finish(walk);
            Step<W, kClosing, ~W(0)>(walk, closing, discard);
            continue;
        }
        Step<W, kOpening, W(0)>(walk, opening, discard);
        Step<W, kClosing, ~W(0)>(walk, closing, discard);
    }
    if (walk.next != stop) {
        int32_t opening = LoadElement(walk.next, 0);
        if (MakeSound(walk, opening)) Step<W, kOpening, W(0)>(walk, opening, discard);
    }
    return Finish(walk);
}

// Whether `count` transitions from `list` never fall, starting from pixel 0:
// no element is negative and none is below the one before it. One pass of
// independent subtractions, so that it vectorizes; the difference of two
// positions that are not negative never overflows.
bool NeverFalls(const uint8_t* list, size_t count) {
    uint32_t signs = static_cast<uint32_t>(LoadElement(list, 0));
    for (size_t i = 1; i < count; ++i) {
        uint32_t t = static_cast<uint32_t>(LoadElement(list, i));
        uint32_t previous = static_cast<uint32_t>(LoadElement(list, i - 1));
        signs |= t | (t - previous);
    }
    return (signs >> 31) == 0;
}

// Lines of this many bytes or fewer, with long runs and a sound list, are
// cleared whole and then given their runs of colour 1 (see PaintRuns).
constexpr size_t kPaintedLineBytes = 4096;

// Sets the pixels from `from` up to `to` (from < to) of a cleared line.
// With kAlone no other run shares its edge bytes, which are then stored
// rather than merged: a load of them would wait on the clearing's stores.
template <bool kAlone>
void SetRun(uint8_t* output, uint32_t from, uint32_t to) {
    size_t first = from / 8;
    size_t final = (to - 1) / 8;
    uint8_t head = static_cast<uint8_t>(0xFFu >> (from % 8));
    uint8_t tail = static_cast<uint8_t>(0xFFu << (7 - (to - 1) % 8));
    auto set = [&](size_t at, uint8_t bits) { output[at] = kAlone ? bits : output[at] | bits; };
    if (first == final) {
        set(first, head & tail);
        return;
    }
    set(first, head);
    std::memset(output + first + 1, 0xFF, final - first - 1);
    set(final, tail);
}

// A sound list of `count` transitions (none falls, the last, L, within the
// output) with long runs: the line is cleared up to L in one memset, whose
// length is the same from line to line, and each run of colour 1 is then
// set, its inside by memset. A walk would call memset for the runs of both
// colours, each of a new length, and each length is a branch that memset
// mispredicts.
size_t PaintRuns(const uint8_t* list, size_t count, uint8_t* output) {
    const uint32_t last = static_cast<uint32_t>(LoadElement(list, count - 1));
    const size_t bytes = (last + 7) / 8;
    std::memset(output, 0, bytes);
    for (size_t i = 0; i + 1 < count; i += 2) {
        uint32_t from = static_cast<uint32_t>(LoadElement(list, i));
        uint32_t to = static_cast<uint32_t>(LoadElement(list, i + 1));
        if (from != to) SetRun<false>(output, from, to);
    }
    return bytes;
}

// The line of a list of one to three transitions before its terminator: a
// blank line or one run of colour 1, from the first transition to the
// second (the first again when it is the only one). Made only by Check,
// from a sound list: the positions not negative, none below the one before
// it, the last from 1 (a line of a byte at least) to the output's end.
class OneRunLine {
public:
    // The list at `next`, its last transition at `final` (0 to 2).
    static std::optional<OneRunLine> Check(const uint8_t* next, size_t final, size_t capacity) {
        const auto from = static_cast<uint32_t>(LoadElement(next, 0));
        const auto to = static_cast<uint32_t>(LoadElement(next, final != 0));
        const auto last = static_cast<uint32_t>(LoadElement(next, final));
        const auto capacityPixels = static_cast<uint32_t>(CapacityInPixels(capacity));
        // As unsigned, with each below 2^31, a difference has its top bit
        // set exactly where it falls. The last needs no test of its own:
        // from 2^31 up, last - 1 has the top bit, and at 2^31 the bound does.
        const uint32_t signs = from | to | (last - 1) | (to - from) | (last - to) | (capacityPixels - last);
        if ((signs >> 31) != 0) return std::nullopt;
        return OneRunLine(from, to, last);
    }

    // Clears the line and sets its run, as PaintRuns would, with no loop;
    // returns the bytes written.
    size_t Paint(uint8_t* output) const {
        const size_t bytes = (last_ + 7) / 8;
        std::memset(output, 0, bytes);
        if (from_ != to_) SetRun<true>(output, from_, to_);
        return bytes;
    }

private:
    OneRunLine(uint32_t from, uint32_t to, uint32_t last) : from_(from), to_(to), last_(last) {}

    uint32_t from_, to_, last_;
};

// Whether the runs of colour 1 are the shorter ones, judged from the first
// few transitions.
bool ColourOneRunsShorter(const uint8_t* list, size_t index, size_t count) {
    int64_t lengths[2] = {0, 0};
    int64_t position = 0;
    size_t end = count - index > 4 ? index + 4 : count;
    for (size_t i = index; i < end; ++i) {
        int32_t t = LoadElement(list, i);
        if (t == RUN_LIST_END) break;
        lengths[(i - index) % 2] += t - position;
        position = t;
    }
    return lengths[1] <= lengths[0];
}

// Every line that is not painted: a walk, chosen by the spacing. Apart
// from ConvertFast, so that the painted lines (the sparse ones) save none
// of the registers a walk's choice needs.
template <class W>
[[gnu::noinline]] size_t WalkLine(const uint8_t* list, size_t count, size_t index, uint8_t* output,
                                  size_t capacity) {
    const uint8_t* next = list + 4 * index;
    const uint8_t* end = list + 4 * count;
    const int32_t capacityPixels = static_cast<int32_t>(CapacityInPixels(capacity));
    const size_t elements = count - index;
    if (elements < capacity / 32 || elements > capacity) {
        return Transitions<W, Spacing::kDense, W(0)>(next, end, output, capacityPixels);
    }
    if (ColourOneRunsShorter(list, index, count)) {
        return Transitions<W, Spacing::kSparse, ~W(0)>(next, end, output, capacityPixels);
    }
    return Transitions<W, Spacing::kSparse, W(0)>(next, end, output, capacityPixels);
}

// Every line but the short ones of ConvertFast: painted, when its runs
// are long, or walked. Apart, so that the short lines save none of the
// registers that these need.
template <class W>
[[gnu::noinline]] size_t ConvertLonger(const uint8_t* list, size_t count, size_t index, uint8_t* output,
                                       size_t capacity) {
    const size_t elements = count - index;
    // The spacing, from the number of elements for the output: runs of 256
    // pixels or more on average, or more than one transition a byte, dense.
    if (elements < capacity / 32 && capacity <= kPaintedLineBytes) {
        const uint8_t* next = list + 4 * index;
        size_t transitions = elements;
        if (transitions != 0 && LoadElement(list, count - 1) == RUN_LIST_END) --transitions;
        if (transitions != 0 && NeverFalls(next, transitions) &&
            LoadElement(next, transitions - 1) <= static_cast<int32_t>(CapacityInPixels(capacity))) {
            return PaintRuns(next, transitions, output);
        }
    }
    return WalkLine<W>(list, count, index, output, capacity);
}

// A line of one to three transitions and its terminator: a blank line or
// one run of colour 1. Apart, as is ConvertLonger, so that the entry
// reaches each by a jump and saves no register.
template <class W>
[[gnu::noinline]] size_t ConvertShort(const uint8_t* list, size_t count, size_t index, uint8_t* output,
                                      size_t capacity) {
    TAV_CHECK(index <= count && count - index - 2 < 3);
    const size_t final = count - index - 2;
    if (const auto line = OneRunLine::Check(list + 4 * index, final, capacity)) return line->Paint(output);
    return WalkLine<W>(list, count, index, output, capacity);
}

template <class W>
size_t ConvertFast(const uint8_t* list, size_t count, size_t index, uint8_t* output,
                   size_t capacity) {
    if (index > count) index = count;
    // The sparse lines, most of a page's.
    if (count - index - 2 < 3 && LoadElement(list, count - 1) == RUN_LIST_END) {
        return ConvertShort<W>(list, count, index, output, capacity);
    }
    return ConvertLonger<W>(list, count, index, output, capacity);
}

}  // namespace

size_t ConvertRunListByGroups(const void* runList, size_t elementCount, size_t firstIndex,
                              uint8_t* output, size_t outputCapacity) {
    const auto* list = static_cast<const uint8_t*>(runList);
    const int64_t capacityPixels = CapacityInPixels(outputCapacity);
    GroupWalk walk;
    size_t i = firstIndex;
    int32_t element;

    auto next = [&] { return i < elementCount && (element = LoadElement(list, i)) != RUN_LIST_END; };
    if (!next()) return 0;
    for (;;) {
        AdvanceTo(walk, output, SoundPosition(element, walk.position, capacityPixels), 0);
        ++i;
        if (!next()) break;
        walk.groupWord |= fillMasks[static_cast<size_t>(walk.slot)];
        AdvanceTo(walk, output, SoundPosition(element, walk.position, capacityPixels), ~0u);
        walk.groupWord &= clearMasks[static_cast<size_t>(walk.slot)];
        ++i;
        if (!next()) break;
    }
    if (walk.slot == 31) return walk.groupOffset;
    return walk.groupOffset + StorePartialGroup(output + walk.groupOffset, walk.groupWord,
                                                static_cast<unsigned>(31 - walk.slot));
}

size_t ConvertRunListScalar(const void* runList, size_t elementCount, size_t firstIndex,
                            uint8_t* output, size_t outputCapacity) {
    return ConvertFast<std::uintptr_t>(static_cast<const uint8_t*>(runList), elementCount,
                                       firstIndex, output, outputCapacity);
}

namespace {

constexpr ConversionTier kTiers[] = {
    {"scalar", &ConvertRunListScalar, 0},
#ifdef TAV_HAVE_VECTOR_TIERS
#define TAV_TIER_ROW(name, function, features) {#name, &function, features},
#else
#define TAV_TIER_ROW(name, function, features) {#name, nullptr, features},
#endif
    TAV_VECTOR_TIERS(TAV_TIER_ROW)
#undef TAV_TIER_ROW
};

const ConversionTier& ChooseTier() {
    const ConversionTier* best = &kTiers[0];
    for (const ConversionTier& tier : kTiers) {
        if (TierRuns(tier)) best = &tier;
    }
    const char* forced = std::getenv("TAV_CONVERT_TIER");
    if (forced == nullptr) return *best;
    for (const ConversionTier& tier : kTiers) {
        if (std::strcmp(forced, tier.name) == 0 && TierRuns(tier)) return tier;
    }
    return *best;
}

size_t ConvertFirstCall(const void* runList, size_t elementCount, size_t firstIndex,
                        uint8_t* output, size_t outputCapacity);

// Starts at the function that chooses, which then replaces itself: after the
// first line every call is one indirect jump, with no test. Calls that race
// on the first line choose the same tier.
std::atomic<ConvertRunListProc> selectedConvert{&ConvertFirstCall};

size_t ConvertFirstCall(const void* runList, size_t elementCount, size_t firstIndex,
                        uint8_t* output, size_t outputCapacity) {
    ConvertRunListProc convert = SelectedConversionTier().convert;
    selectedConvert.store(convert, std::memory_order_relaxed);
    return convert(runList, elementCount, firstIndex, output, outputCapacity);
}

}  // namespace

std::span<const ConversionTier> ConversionTiers() { return kTiers; }

ConvertRunListProc ActiveConversion() { return selectedConvert.load(std::memory_order_relaxed); }

bool TierRuns(const ConversionTier& tier) {
    return tier.convert != nullptr && (CpuFeatures() & tier.features) == tier.features;
}

const ConversionTier& SelectedConversionTier() {
    // Not a function's static: its guard would bring thread support into the
    // module. Calls that race choose the same tier.
    static std::atomic<const ConversionTier*> chosen{nullptr};
    const ConversionTier* tier = chosen.load(std::memory_order_relaxed);
    if (tier == nullptr) {
        tier = &ChooseTier();
        chosen.store(tier, std::memory_order_relaxed);
    }
    return *tier;
}

size_t ConvertRunList(const void* runList, size_t elementCount, size_t firstIndex,
                      uint8_t* output, size_t outputCapacity) {
    return selectedConvert.load(std::memory_order_relaxed)(runList, elementCount, firstIndex,
                                                           output, outputCapacity);
}
