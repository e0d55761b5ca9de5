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

size_t ConvertRunListByClearing(const void* runList, size_t elementCount, size_t firstIndex,
                                uint8_t* output, size_t outputCapacity) {
    const auto* list = static_cast<const uint8_t*>(runList);
    (void)outputCapacity;
    size_t end = firstIndex;
    int32_t last = 0;
    for (int32_t t; end < elementCount; ++end) {
        std::memcpy(&t, list + 4 * end, sizeof t);
        if (t == RUN_LIST_END) break;
        last = t;
    }
    const size_t bytes = size_t(last + 7) / 8;
    std::memset(output, 0, bytes);
    for (size_t i = firstIndex; i + 1 < end; i += 2) {
        int32_t from, to;
        std::memcpy(&from, list + 4 * i, sizeof from);
        std::memcpy(&to, list + 4 * i + 4, sizeof to);
        DrawRun(output, from, to, true);
    }
    return bytes;
}
