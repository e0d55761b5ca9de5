// Run lists that arrive in pieces, through TavMain: how the two buffers grow,
// take turns and keep their blocks, and what an allocation failure leaves.
#include <cstring>
#include <numeric>

#include "tests/module_fixture.h"
#include "tests/support/guarded_memory.h"
#include "tests/support/pixel_model.h"

namespace {

class Assembly : public ModuleTest {
protected:
    void SetUp() override {
        Announce(instance, 64000);
        instance.output.copyPieces = true;
        ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    }

    // The packed line the filter should send for a whole run list.
    static std::vector<uint8_t> Expected(const std::vector<uint8_t>& list, size_t bytesPerLine) {
        std::vector<uint8_t> line(bytesPerLine + 4, 0);
        ModelConvert(list.data(), list.size() / 4, 1, line.data(), line.size());
        line.resize(bytesPerLine);
        return line;
    }

    // Each chunk from an allocation of its own that ends at a no-access page.
    int32_t SendBytes(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
        return SendOwnChunk(instance, bytes, from, to);
    }
};

// A run list of `elements` elements: 0, 1, 2, ... then the terminator.
std::vector<uint8_t> CountingList(size_t elements) {
    std::vector<int32_t> list(elements);
    std::iota(list.begin(), list.end(), 0);
    list.back() = -1;
    return RunListBytes(list);
}

TEST_F(Assembly, BufferGrowsByNeedPlusGrowthAndCopiesWhatItHolds) {
    std::vector<uint8_t> list = CountingList(8026);  // 100 + 32000 + 4 bytes
    ServiceLog log;
    ASSERT_EQ(SendBytes(list, 0, 100), 0);
    auto allocations = log.Of(TAV_SERVICE_ALLOC_BLOCK);
    auto releases = log.Of(TAV_SERVICE_FREE_BLOCK);
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].size, 100u + 32000);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].pointer, nullptr);

    ASSERT_EQ(SendBytes(list, 100, 32100), 0);  // exactly fills the block
    EXPECT_EQ(log.Of(TAV_SERVICE_ALLOC_BLOCK).size(), 1u);
    EXPECT_TRUE(instance.output.calls.empty());

    ASSERT_EQ(SendBytes(list, 32100, 32104), 0);
    allocations = log.Of(TAV_SERVICE_ALLOC_BLOCK);
    releases = log.Of(TAV_SERVICE_FREE_BLOCK);
    ASSERT_EQ(allocations.size(), 2u);
    EXPECT_EQ(allocations[1].size, 32104u + 32000);
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[1].pointer, allocations[0].pointer);
    EXPECT_EQ(Received(instance.output), Expected(list, 8000));
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 1u);
}

// A final chunk that grows its buffer leaves it empty for the line after
// next, which collects in it again.
TEST_F(Assembly, BufferGrownByAFinalChunkStartsTheLineAfterNextEmpty) {
    std::vector<uint8_t> grown = CountingList(10025);  // 100 + 40000 bytes: the final chunk grows the block
    std::vector<uint8_t> other = CountingList(30);
    std::vector<uint8_t> again = CountingList(50);
    ASSERT_EQ(SendBytes(grown, 0, 100), 0);
    ASSERT_EQ(SendBytes(grown, 100, grown.size()), 0);
    ASSERT_EQ(SendBytes(other, 0, 40), 0);
    ASSERT_EQ(SendBytes(other, 40, other.size()), 0);
    ASSERT_EQ(SendBytes(again, 0, 60), 0);
    ASSERT_EQ(SendBytes(again, 60, again.size()), 0);
    ASSERT_EQ(instance.output.calls.size(), 3u);
    EXPECT_EQ(instance.output.calls[0].bytes, Expected(grown, 8000));
    EXPECT_EQ(instance.output.calls[1].bytes, Expected(other, 8000));
    EXPECT_EQ(instance.output.calls[2].bytes, Expected(again, 8000));
}

TEST_F(Assembly, LinesInPiecesTakeTurnsAndKeepTheirBlocks) {
    std::vector<uint8_t> large = CountingList(10000);  // 40000 bytes: a block of 72000
    std::vector<uint8_t> small = CountingList(4);      // a block of 32008
    std::vector<uint8_t> medium = CountingList(12500); // 50000 bytes: fits only the first block
    ServiceLog log;
    ASSERT_EQ(SendBytes(large, 0, 40000 - 4), 0);
    ASSERT_EQ(SendBytes(large, 40000 - 4, 40000), 0);
    ASSERT_EQ(SendBytes(small, 0, 8), 0);
    ASSERT_EQ(SendBytes(small, 8, 16), 0);
    EXPECT_EQ(log.Of(TAV_SERVICE_ALLOC_BLOCK).size(), 2u);
    ASSERT_EQ(SendBytes(medium, 0, 30000), 0);
    ASSERT_EQ(SendBytes(medium, 30000, 50000), 0);
    EXPECT_EQ(log.Of(TAV_SERVICE_ALLOC_BLOCK).size(), 2u) << "the third line reuses the first block";
    ASSERT_EQ(instance.output.calls.size(), 3u);
    EXPECT_EQ(instance.output.calls[0].bytes, Expected(large, 8000));
    EXPECT_EQ(instance.output.calls[1].bytes, Expected(small, 8000));
    EXPECT_EQ(instance.output.calls[2].bytes, Expected(medium, 8000));
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 2u);
}

TEST_F(Assembly, WholeLineIsConvertedWhereItLies) {
    ServiceLog log;
    std::vector<uint8_t> list = RunListBytes({0, 3, 9, -1});
    ASSERT_EQ(SendBytes(list, 0, list.size()), 0);
    EXPECT_TRUE(log.Of(TAV_SERVICE_ALLOC_BLOCK).empty());
    ASSERT_EQ(instance.output.calls.size(), 1u);
    EXPECT_EQ(instance.output.calls[0].bytes[0], 0x1F);
    EXPECT_EQ(instance.output.calls[0].bytes[1], 0x80);
}

TEST_F(Assembly, FailureWhileIdleLetsTheNextFinalChunkStandAlone) {
    std::vector<uint8_t> dropped = RunListBytes({0, 4});
    std::vector<uint8_t> whole = RunListBytes({0, 8, 16, -1});
    TavDfltnFailAllocation(TAV_FAMILY_BLOCK, 1);
    defaults.calls.clear();
    EXPECT_EQ(SendBytes(dropped, 0, dropped.size()), CompositeResult(ERR_OUT_OF_MEMORY, 7));
    EXPECT_TRUE(defaults.calls.empty());
    ASSERT_EQ(SendBytes(whole, 0, whole.size()), 0);
    ASSERT_EQ(instance.output.calls.size(), 1u);
    EXPECT_EQ(instance.output.calls[0].bytes, Expected(whole, 8000));
}

TEST_F(Assembly, FailureWhileCollectingLeavesTheLineWithoutTheDroppedChunk) {
    std::vector<uint8_t> first = RunListBytes({0, 4});
    std::vector<uint8_t> dropped = RunListBytes(std::vector<int32_t>(8002, 10));  // needs growth
    std::vector<uint8_t> last = RunListBytes({20, 24, -1});
    ASSERT_EQ(SendBytes(first, 0, first.size()), 0);
    TavDfltnFailAllocation(TAV_FAMILY_BLOCK, 1);
    EXPECT_EQ(SendBytes(dropped, 0, dropped.size()), CompositeResult(ERR_OUT_OF_MEMORY, 7));
    ASSERT_EQ(SendBytes(last, 0, last.size()), 0);
    ASSERT_EQ(instance.output.calls.size(), 1u);
    EXPECT_EQ(instance.output.calls[0].bytes, Expected(RunListBytes({0, 4, 20, 24, -1}), 8000));
}

// Chunks too short to hold a terminator are never final: they are stored.
TEST_F(Assembly, ChunksOfZeroToThreeBytesAreStored) {
    std::vector<uint8_t> list = RunListBytes({0, 3, 9, 17, -1});
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
        instance.output.Clear();
        ASSERT_EQ(SendBytes(list, 0, cut), 0);
        EXPECT_TRUE(instance.output.calls.empty()) << cut;
        ASSERT_EQ(SendBytes(list, cut, list.size()), 0);
        ASSERT_EQ(instance.output.calls.size(), 1u) << cut;
        EXPECT_EQ(instance.output.calls[0].bytes, Expected(list, 8000)) << cut;
    }
    // A chunk of 3 bytes that would read as a terminator with the byte
    // before it is not mistaken for one: that byte is 0xFF too, and the
    // chunk ends at a no-access page.
    instance.output.Clear();
    GuardedBlock ones(4);
    std::memset(ones.data(), 0xFF, ones.size());
    ASSERT_EQ(instance.SendChunk(ones.data() + 1, 3), 0);
    EXPECT_TRUE(instance.output.calls.empty());
    // Its bytes were kept: with one more they make element 0 of the line
    // that the next chunk ends.
    std::vector<uint8_t> rest = RunListBytes({0, 8, -1});
    rest.insert(rest.begin(), 0xFF);
    ASSERT_EQ(SendBytes(rest, 0, rest.size()), 0);
    ASSERT_EQ(instance.output.calls.size(), 1u);
    EXPECT_EQ(instance.output.calls[0].bytes, Expected(RunListBytes({-1, 0, 8, -1}), 8000));
}

// Pieces of every kind of length: those too short to hold a terminator,
// those copied by two overlapping moves, by 16-byte steps, and by memcpy,
// into buffers that already hold blocks and into ones that must grow. Each
// line collects the same pieces byte for byte, and a piece that DefaultProc
// sees is every piece sent.
TEST_F(Assembly, PiecesOfEveryLengthAreCollectedByteForByte) {
    int32_t shift = 0;  // every line differs, so no byte left in a buffer can pass for a copied one
    for (size_t piece : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 255, 256, 257, 1000}) {
        for (int round = 0; round < 3; ++round) {  // the first rounds grow both buffers
            std::vector<int32_t> positions;
            ++shift;
            for (int32_t p = shift % 13; p < 2000; p += 3 + (p + shift) % 7) positions.push_back(p);
            positions.push_back(-1);
            std::vector<uint8_t> list = RunListBytes(positions);
            instance.output.Clear();
            defaults.calls.clear();
            size_t from = 0;
            size_t pieces = 0;
            while (from < list.size()) {
                size_t to = std::min(list.size(), from + piece);
                if (list.size() - to < 4) to = list.size();  // the terminator stays whole
                ASSERT_EQ(SendBytes(list, from, to), 0) << piece;
                from = to;
                ++pieces;
            }
            EXPECT_EQ(defaults.calls.size(), pieces) << piece;
            ASSERT_EQ(instance.output.calls.size(), 1u) << piece;
            EXPECT_EQ(instance.output.calls[0].bytes, Expected(list, 8000)) << "pieces of " << piece;
        }
    }
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 2u);
}

}  // namespace
