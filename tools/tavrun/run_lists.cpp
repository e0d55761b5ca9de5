// Row and run-list conversions of the tool, bit by bit where a byte mixes
// colours and a byte at a time where it does not.
#include "tools/tavrun/run_lists.h"

#include <algorithm>

void PackedRowToRunList(const uint8_t* row, uint32_t width, std::vector<int32_t>& runList) {
    runList.clear();
    runList.push_back(0);
    unsigned current = 0;
    size_t bytes = BytesPerRow(width);
    for (size_t i = 0; i < bytes; ++i) {
        unsigned byte = row[i];
        uint32_t first = static_cast<uint32_t>(i * 8);
        uint32_t pixels = std::min<uint32_t>(8, width - first);
        if (pixels == 8 && byte == (current ? 0xFFu : 0x00u)) continue;
        for (uint32_t k = 0; k < pixels; ++k) {
            unsigned value = (byte >> (7 - k)) & 1u;
            if (value != current) {
                runList.push_back(static_cast<int32_t>(first + k));
                current = value;
            }
        }
    }
    runList.push_back(static_cast<int32_t>(width));
    runList.push_back(RUN_LIST_TERMINATOR);
}

void InvertRow(uint8_t* row, uint32_t width) {
    size_t bytes = BytesPerRow(width);
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    if (width % 8 != 0 && bytes != 0) row[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
}
