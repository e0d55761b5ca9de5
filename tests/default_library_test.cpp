// The stand-in default library's own promises, which the module tests lean
// on: families kept apart, planned failures, and counts of what is held.
#include <gtest/gtest.h>

#include "dfltn/tavdfltn_controls.h"

namespace {

// The library's state outlasts a test, so resetting on both sides keeps a planned failure, a limit
// or a count from leaking into the next one.
struct DefaultLibrary : ::testing::Test {
    void SetUp() override { TavDfltnReset(); }
    void TearDown() override { TavDfltnReset(); }
};

TEST_F(DefaultLibrary, ReleasingIntoTheWrongFamilyFailsLoudly) {
    // EXPECT_DEATH runs its statement in a child process, so the allocation made there does not
    // show in this process's counts.
    EXPECT_DEATH(FreeBuffer(AllocBlock(16, 0)), "block .* released as a buffer");
    EXPECT_DEATH(FreeBlock(AllocBuffer(16, 0)), "buffer .* released as a block");
    EXPECT_DEATH(FreeBuffer(nullptr), "released as a buffer");
}

TEST_F(DefaultLibrary, MisusesAreCountedWhenNotFatal) {
    // With the abort left on, the wrong release below would end the process instead of returning
    // -1.
    TavDfltnSetAbortOnMisuse(0);
    void* block = AllocBlock(16, 0);
    EXPECT_EQ(FreeBuffer(block), -1);
    EXPECT_EQ(FreeBlock(block), 0);
    EXPECT_EQ(FreeBlock(block), -1);  // already released
    EXPECT_EQ(FreeBlock(nullptr), 0);  // null is fine for blocks
    // The wrong-family release and the second release count; the null block does not. The refused
    // FreeBuffer left the block held, which is why FreeBlock could still return 0.
    EXPECT_EQ(TavDfltnMisuses(), 2u);
}

TEST_F(DefaultLibrary, PlannedFailuresAndCounts) {
    // The 2 counts calls from here: the first buffer succeeds, the second is refused, and the
    // third succeeds again.
    TavDfltnFailAllocation(TAV_FAMILY_BUFFER, 2);
    void* first = AllocBuffer(10, 0);
    void* refused = AllocBuffer(10, 0);
    void* third = AllocBuffer(30, 0);
    void* block = AllocBlock(5, 0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(third, nullptr);
    TavFamilyCounts buffers = TavDfltnCounts(TAV_FAMILY_BUFFER);
    EXPECT_EQ(buffers.allocations, 2u);
    EXPECT_EQ(buffers.failures, 1u);
    EXPECT_EQ(buffers.held, 2u);
    // 10 + 30: the refused request adds nothing to the held bytes.
    EXPECT_EQ(buffers.heldBytes, 40u);
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 1u);

    TavDfltnSetAllocationLimit(100);
    EXPECT_EQ(AllocBlock(101, 0), nullptr);
    EXPECT_EQ(FreeBuffer(first), 0);
    EXPECT_EQ(FreeBuffer(third), 0);
    EXPECT_EQ(FreeBlock(block), 0);
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BUFFER).held, 0u);
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).heldBytes, 0u);
}

TEST_F(DefaultLibrary, DefaultProcAnswersAsDirected) {
    EXPECT_EQ(DefaultProc(nullptr, 1, 2, 3), 0);
    TavDfltnSetDefaultResult(-8);
    EXPECT_EQ(DefaultProc(nullptr, 1, 2, 3), -8);
    EXPECT_EQ(TavDfltnDefaultCalls(), 2u);
}

}  // namespace
