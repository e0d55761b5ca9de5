// Both conversions walk the transitions once, front to back. The reference
// one follows the group algorithm step by step; the fast one keeps the same
// fill-ahead group word but widens it to the machine word and trades the
// "crossed a group" branch for stores whose target is chosen without a jump.
#include "convert/run_list.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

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

template <class W>
size_t ConvertFast(const uint8_t* list, size_t count, size_t index, uint8_t* output,
                   size_t capacity) {
    constexpr unsigned kGroupPixels = 8 * sizeof(W);
    constexpr size_t kGroupBytes = sizeof(W);
    const int64_t capacityPixels = CapacityInPixels(capacity);

    // The current group holds the decided pixels before `position` and, from
    // there to its end, the colour of the run that starts at `position`.
    W groupWord = 0;
    W runColour = 0;  // colour of the run that starts at `position`, as a whole word
    int32_t position = 0;
    size_t group = 0;
    W discard[2];  // receives the stores that a run within one group does not need

    for (; index < count; ++index) {
        int32_t element = LoadElement(list, index);
        if (element == RUN_LIST_END) break;
        int32_t t = SoundPosition(element, position, capacityPixels);
        size_t targetGroup = static_cast<uint32_t>(t) / kGroupPixels;

        // The current group is finished when t lies past it, and the group
        // after it is the run's colour when t lies past that one too.
        bool crossed = targetGroup > group;
        uint8_t* finished = crossed ? output + group * kGroupBytes
                                    : reinterpret_cast<uint8_t*>(&discard[0]);
        uint8_t* next = targetGroup > group + 1 ? output + (group + 1) * kGroupBytes
                                                : reinterpret_cast<uint8_t*>(&discard[1]);
        StoreWord(finished, groupWord);
        StoreWord(next, runColour);
        if (targetGroup > group + 2) {
            std::memset(output + (group + 2) * kGroupBytes, static_cast<int>(runColour & 0xFF),
                        (targetGroup - group - 2) * kGroupBytes);
        }
        groupWord = crossed ? runColour : groupWord;
        groupWord ^= fillFrom<W>[static_cast<uint32_t>(t) % kGroupPixels];
        runColour = ~runColour;
        group = targetGroup;
        position = t;
    }

    unsigned decided = static_cast<uint32_t>(position) % kGroupPixels;
    if (decided == 0) return group * kGroupBytes;
    groupWord &= ~fillFrom<W>[decided];  // the run from the last transition is not drawn
    return group * kGroupBytes +
           StorePartialGroup(output + group * kGroupBytes, groupWord, decided);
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

size_t ConvertRunList(const void* runList, size_t elementCount, size_t firstIndex,
                      uint8_t* output, size_t outputCapacity) {
    return ConvertFast<std::uintptr_t>(static_cast<const uint8_t*>(runList), elementCount,
                                       firstIndex, output, outputCapacity);
}
