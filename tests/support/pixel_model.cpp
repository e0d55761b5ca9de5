/*
 * Turns a run list into packed bits, most significant bit first. ModelTransitions yields positions
 * that never fall, which lets ModelConvert walk the pixels once with a single forward counter.
 */
#include "tests/support/pixel_model.h"

#include <algorithm>
#include <climits>
#include <cstring>

std::vector<int32_t> ModelTransitions(const void* runList, size_t elementCount, size_t firstIndex,
                                      size_t outputCapacity) {
    const auto* bytes = static_cast<const uint8_t*>(runList);
    // The capacity is compared before it is multiplied by 8, so SIZE_MAX cannot overflow.
    const int64_t capacityPixels = std::min<int64_t>(
        outputCapacity > size_t(INT32_MAX) ? int64_t{INT32_MAX} : int64_t(outputCapacity) * 8,
        INT32_MAX);
    std::vector<int32_t> transitions;
    int32_t previous = 0;
    for (size_t i = firstIndex; i < elementCount; ++i) {
        int32_t element;
        // memcpy allows a list at an unaligned address.
        std::memcpy(&element, bytes + 4 * i, 4);
        if (element == -1) break;
        // With a capacity of 2 bytes, 5, 3, 40 become 5, 5, 16.
        int64_t position = std::min<int64_t>(std::max(element, previous), capacityPixels);
        previous = static_cast<int32_t>(position);
        transitions.push_back(previous);
    }
    return transitions;
}

size_t ModelConvert(const void* runList, size_t elementCount, size_t firstIndex, uint8_t* output,
                    size_t outputCapacity) {
    std::vector<int32_t> transitions = ModelTransitions(runList, elementCount, firstIndex, outputCapacity);
    if (transitions.empty()) return 0;
    const int64_t last = transitions.back();
    const size_t bytes = static_cast<size_t>((last + 7) / 8);
    size_t passed = 0;  // transitions at or before x
    for (int64_t x = 0; x < int64_t(bytes) * 8; ++x) {
        while (passed < transitions.size() && transitions[passed] <= x) ++passed;
        // Transitions 3 and 5 set pixels 3 and 4, giving 0x18. For a lone 3, the test against
        // `last` keeps pixels 3 to 7 clear although the count stays odd.
        bool set = x < last && passed % 2 == 1;
        uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
        if (set) {
            output[x / 8] = static_cast<uint8_t>(output[x / 8] | bit);
        } else {
            output[x / 8] = static_cast<uint8_t>(output[x / 8] & ~bit);
        }
    }
    return bytes;
}
