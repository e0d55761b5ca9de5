// The hold mark's arithmetic, on values no host layout reaches on purpose:
// a record address whose raw mark comes out a byte fill. Such a mark is
// stored changed, and only the changed one fits.
#include <gtest/gtest.h>

#include "convert/line_processing.h"

namespace {

// The inverse of an odd number modulo 2^bits, by Newton's steps.
constexpr Word Inverse(Word odd) {
    Word inverse = odd;
    for (int step = 0; step < 6; ++step) inverse *= Word(2) - odd * inverse;
    return inverse;
}
static_assert(Inverse(kHoldMarkMix) * kHoldMarkMix == 1);

// A record address whose raw mark, with this line buffer and no run
// buffers, is `raw`.
const std::byte* StorageWithRawMark(uint32_t raw, const uint8_t* lineBuffer) {
    Word product = Word(raw) << (8 * sizeof(Word) - 32);
    return reinterpret_cast<const std::byte*>((product * Inverse(kHoldMarkMix)) ^ reinterpret_cast<Word>(lineBuffer));
}

TEST(HoldMark, ByteFillsAreNeverMarksAndOnlyTheirChangeFits) {
    const auto* lineBuffer = reinterpret_cast<const uint8_t*>(Word{0x5A5A1230u});
    for (uint32_t fill : {0x00000000u, 0xCDCDCDCDu, 0xFFFFFFFFu, 0x01010101u}) {
        const std::byte* storage = StorageWithRawMark(fill, lineBuffer);
        ASSERT_EQ(RawHoldMark(storage, lineBuffer, nullptr, nullptr), fill);
        uint32_t mark = HoldMark(storage, lineBuffer, nullptr, nullptr);
        EXPECT_EQ(mark, fill ^ 0x100u);
        EXPECT_FALSE(IsByteFill(mark));
        EXPECT_TRUE(MarkFits(mark, fill)) << std::hex << fill;
        EXPECT_FALSE(MarkFits(fill, fill)) << std::hex << fill;
        EXPECT_FALSE(MarkFits(fill ^ 0x200u, fill)) << std::hex << fill;
    }
}

TEST(HoldMark, OtherMarksAreTheirRawMark) {
    const auto* lineBuffer = reinterpret_cast<const uint8_t*>(Word{0x5A5A1230u});
    for (uint32_t raw : {0xCDCDCDCCu, 0x01000000u, 0x12345678u, 0xFFFFFEFFu}) {
        const std::byte* storage = StorageWithRawMark(raw, lineBuffer);
        ASSERT_EQ(RawHoldMark(storage, lineBuffer, nullptr, nullptr), raw);
        EXPECT_EQ(HoldMark(storage, lineBuffer, nullptr, nullptr), raw);
        EXPECT_TRUE(MarkFits(raw, raw)) << std::hex << raw;
        EXPECT_FALSE(MarkFits(raw ^ 0x100u, raw)) << std::hex << raw;
    }
}

// Flags the module writes only as 0 and 1: any other value, with the right
// mark, is not a record of this module's (the collecting buffer's index
// would reach outside the record).
TEST(HoldMark, FlagsOtherThanZeroAndOneHoldNothing) {
    alignas(8) std::byte storage[INSTANCE_SIZE] = {};
    const auto* lineBuffer = reinterpret_cast<const uint8_t*>(Word{0x5A5A1230u});
    const uint32_t mark = HoldMark(storage, lineBuffer, nullptr, nullptr);
    for (int32_t flag : {0, 1}) {
        EXPECT_TRUE(HoldsBuffers(storage, lineBuffer, nullptr, nullptr, flag, 1 - flag, mark)) << flag;
    }
    for (int32_t flag : {2, 3, -1, 0x101}) {
        EXPECT_FALSE(HoldsBuffers(storage, lineBuffer, nullptr, nullptr, flag, 0, mark)) << flag;
        EXPECT_FALSE(HoldsBuffers(storage, lineBuffer, nullptr, nullptr, 0, flag, mark)) << flag;
    }
}

}  // namespace
