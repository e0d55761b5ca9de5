// A run at a time: the partial bytes at either end of a run are masked in,
// the whole bytes between them set with memset.
#include "bench/baselines.h"

#include <cstring>

#include "convert/run_list.h"

namespace {

void DrawRun(uint8_t* output, int64_t from, int64_t to, bool set) {
    if (from >= to) return;
    int64_t firstByte = from / 8, lastByte = to / 8;
    auto apply = [&](int64_t at, unsigned mask) {
        output[at] = static_cast<uint8_t>(set ? output[at] | mask : output[at] & ~mask);
    };
    unsigned head = 0xFFu >> (from % 8);
    unsigned beforeTail = 0xFFu >> (to % 8);  // the pixels from `to` to its byte's end
    if (firstByte == lastByte) {
        apply(firstByte, head & ~beforeTail);
        return;
    }
    apply(firstByte, head);
    std::memset(output + firstByte + 1, set ? 0xFF : 0, size_t(lastByte - firstByte - 1));
    if (to % 8 != 0) apply(lastByte, ~beforeTail & 0xFFu);
}

}  // namespace

size_t ConvertRunListByMemset(const void* runList, size_t elementCount, size_t firstIndex,
                              uint8_t* output, size_t outputCapacity) {
    const auto* list = static_cast<const uint8_t*>(runList);
    (void)outputCapacity;
    int64_t position = 0;
    bool set = false;
    for (size_t i = firstIndex; i < elementCount; ++i) {
        int32_t t;
        std::memcpy(&t, list + 4 * i, sizeof t);
        if (t == RUN_LIST_END) break;
        DrawRun(output, position, t, set);
        position = t;
        set = !set;
    }
    // The run from the last transition is not drawn: its byte's rest is 0.
    DrawRun(output, position, (position + 7) / 8 * 8, false);
    return size_t((position + 7) / 8);
}

// A fill of sparse rows as well made as it can be in plain code: a list
// within the rules ends with its terminator, so its last transition is
// found without a scan; the line is cleared up to it in one memset, and
// each run of colour 1 is set, its edge bytes by masks and its inside by
// memset, with no test of colour. No byte past the last transition's is
// touched: a run that ends on a byte's boundary leaves that byte alone.
size_t ConvertRunListByClearing(const void* runList, size_t elementCount, size_t firstIndex,
                                uint8_t* output, size_t outputCapacity) {
    const auto* list = static_cast<const uint8_t*>(runList);
    (void)outputCapacity;
    auto element = [&](size_t i) {
        int32_t t;
        std::memcpy(&t, list + 4 * i, sizeof t);
        return t;
    };
    const size_t transitions = elementCount - firstIndex - 1;
    if (transitions == 0) return 0;
    const int32_t last = element(elementCount - 2);
    const size_t bytes = size_t(last + 7) / 8;
    std::memset(output, 0, bytes);
    for (size_t i = firstIndex; i + 2 < elementCount; i += 2) {
        const auto from = static_cast<uint32_t>(element(i));
        const auto to = static_cast<uint32_t>(element(i + 1));
        const size_t first = from / 8, final = to / 8;
        const auto head = static_cast<uint8_t>(0xFFu >> (from % 8));
        const auto tail = static_cast<uint8_t>(~(0xFFu >> (to % 8)));  // the pixels before `to` in its byte
        if (first == final) {
            if (to % 8 != 0) output[first] |= head & tail;
            continue;
        }
        output[first] |= head;
        std::memset(output + first + 1, 0xFF, final - first - 1);
        if (to % 8 != 0) output[final] |= tail;
    }
    return bytes;
}
