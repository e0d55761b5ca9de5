// The tool's row-to-run-list conversion against a pixel-at-a-time model:
// random rows of every width up to a few words (runs of every length, so
// that words without changes, changes at word edges and single-pixel runs
// all occur), rows whose padding bits are set, and the rows that the word
// loop treats specially (all white, all black, alternating pixels).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tools/tavrun/run_lists.h"

namespace {

std::vector<int32_t> Model(const std::vector<uint8_t>& row, uint32_t width) {
    std::vector<int32_t> list{0};
    unsigned current = 0;
    for (uint32_t x = 0; x < width; ++x) {
        unsigned pixel = (row[x / 8] >> (7 - x % 8)) & 1u;
        if (pixel != current) list.push_back(static_cast<int32_t>(x));
        current = pixel;
    }
    list.push_back(static_cast<int32_t>(width));
    list.push_back(RUN_LIST_TERMINATOR);
    return list;
}

// Runs of random colour and of lengths drawn up to maxRun; padding set when asked.
std::vector<uint8_t> RandomRow(std::mt19937& random, uint32_t width, uint32_t maxRun, bool setPadding) {
    std::vector<uint8_t> row(BytesPerRow(width), 0);
    uint32_t x = 0;
    unsigned colour = random() & 1u;
    while (x < width) {
        uint32_t run = 1 + random() % maxRun;
        for (uint32_t i = 0; i < run && x < width; ++i, ++x) {
            if (colour) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
        colour ^= 1u;
    }
    if (setPadding && width % 8 != 0) row.back() |= static_cast<uint8_t>(0xFFu >> (width % 8));
    return row;
}

TEST(RowToRunList, MatchesThePixelModel) {
    std::mt19937 random(13);
    std::vector<int32_t> list;
    for (uint32_t width = 1; width <= 300; ++width) {
        for (uint32_t maxRun : {1u, 3u, 9u, 70u, 200u}) {
            for (bool padding : {false, true}) {
                std::vector<uint8_t> row = RandomRow(random, width, maxRun, padding);
                PackedRowToRunList(row.data(), width, list);
                ASSERT_EQ(list, Model(row, width)) << "width " << width << ", runs up to " << maxRun
                                                   << (padding ? ", padding set" : "");
            }
        }
    }
}

TEST(RowToRunList, UniformAndAlternatingRows) {
    std::vector<int32_t> list;
    for (uint32_t width : {1u, 7u, 8u, 63u, 64u, 65u, 128u, 1000u, 4961u}) {
        for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xAA}, uint8_t{0x55}}) {
            std::vector<uint8_t> row(BytesPerRow(width), fill);
            PackedRowToRunList(row.data(), width, list);
            ASSERT_EQ(list, Model(row, width)) << "width " << width << ", bytes " << int(fill);
        }
    }
}

}  // namespace
