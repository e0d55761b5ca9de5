// Images through TavMain: line buffers sized from the width, lines sent in
// pieces, the results of every outcome, what the filter holds and releases,
// and a randomized end-to-end run against the pixel model.
#include <random>

#include "tests/module_fixture.h"
#include "tests/support/guarded_memory.h"
#include "tests/support/pixel_model.h"

namespace {

using LineProcessing = ModuleTest;

// Runs each width through a full image and checks the size requested for the line buffer, then the
// length and address of every piece sent. Bytes per line are the width rounded up to whole bytes,
// and a piece carries at most 32000 of them: 640017 pixels give 80003 bytes, sent as 32000, 32000
// and 16003.
TEST_F(LineProcessing, WidthDecidesBytesPerLineAndPieces) {
    struct Case {
        int32_t width;
        std::vector<uint32_t> pieces;
    };
    const Case cases[] = {
        {0, {}}, {1, {1}}, {8, {1}}, {9, {2}}, {10, {2}}, {256000, {32000}}, {256001, {32000, 1}},
        {640017, {32000, 32000, 16003}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ServiceLog log;
        instance.output.Clear();
        defaults.calls.clear();
        Announce(instance, c.width);
        ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
        auto requests = log.Of(TAV_SERVICE_ALLOC_BUFFER);
        ASSERT_EQ(requests.size(), 1u);
        // The request is four bytes larger than the line: width 10 gives 17 / 8 = 2, plus 4, so 6.
        // Width 0 still asks for 4 bytes, so MSG_BEGIN has a buffer even though no piece will
        // follow.
        EXPECT_EQ(requests[0].size, static_cast<uint32_t>((c.width + 7) / 8 + 4));
        auto* lineBuffer = static_cast<uint8_t*>(requests[0].pointer);

        // Announcing and beginning the image also reach DefaultProc, so the record is emptied here
        // to leave just the MSG_DATA call for the count below.
        defaults.calls.clear();
        std::vector<int32_t> list = c.width == 0 ? std::vector<int32_t>{0, -1} : std::vector<int32_t>{0, c.width, -1};
        std::vector<uint8_t> bytes = RunListBytes(list);
        ASSERT_EQ(instance.SendChunk(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        ASSERT_EQ(instance.output.calls.size(), c.pieces.size());
        uint32_t offset = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const LinkCall& piece = instance.output.calls[i];
            EXPECT_EQ(piece.handle, instance.output.Handle());
            EXPECT_EQ(piece.message, MSG_DATA);
            EXPECT_EQ(piece.arg, c.pieces[i]);
            // Pieces point straight into the line buffer, one after another: for width 256001 the
            // second piece is the single byte at lineBuffer + 32000.
            EXPECT_EQ(piece.data, reinterpret_cast<Word>(lineBuffer + offset));
            offset += c.pieces[i];
        }
        ASSERT_EQ(defaults.calls.size(), 1u);
        EXPECT_EQ(defaults.calls[0].message, MSG_DATA);
        EXPECT_EQ(defaults.calls[0].data, reinterpret_cast<Word>(bytes.data()));
        instance.Send(MSG_END);
    }
}

TEST_F(LineProcessing, WidthOfTenClearsTheBitsBeyondIt) {
    Announce(instance, 10, 1);
    instance.output.copyPieces = true;
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    ASSERT_EQ(SendLine(instance, {0, 10, -1}), 0);
    // The run covers pixels 0 to 9, highest bit first: eight bits fill byte 0 and two give 0xC0.
    // The six bits past the width stay 0.
    EXPECT_EQ(Received(instance.output), (std::vector<uint8_t>{0xFF, 0xC0}));
}

// Bytes past a line's last transition go out as 0, never as what an earlier
// line or fresh memory left in the buffer.
TEST_F(LineProcessing, BytesPastTheLastTransitionAreSentAsZero) {
    Announce(instance, 64);
    instance.output.copyPieces = true;
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    ASSERT_EQ(SendLine(instance, {0, 5, -1}), 0);         // fresh memory past byte 0
    // This line has to come before the next two: it fills the buffer with 0xFF, so any byte they
    // fail to clear would show up in their output.
    ASSERT_EQ(SendLine(instance, {0, 0, 64, -1}), 0);     // every byte 0xFF
    ASSERT_EQ(SendLine(instance, {0, 4, 20, -1}), 0);     // bytes 0 to 2 only
    ASSERT_EQ(SendLine(instance, {0, -1}), 0);            // no transition at all
    ASSERT_EQ(instance.output.calls.size(), 4u);
    // The run that opens at 5 has no closing transition, so nothing is drawn, not even in byte 0.
    EXPECT_EQ(instance.output.calls[0].bytes, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(instance.output.calls[1].bytes, std::vector<uint8_t>(8, 0xFF));
    // Pixels 4 to 19 are set: the low half of byte 0, all of byte 1 and the high half of byte 2.
    EXPECT_EQ(instance.output.calls[2].bytes, (std::vector<uint8_t>{0x0F, 0xFF, 0xF0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(instance.output.calls[3].bytes, std::vector<uint8_t>(8, 0));
}

TEST_F(LineProcessing, NoOutputHandleSendsNothing) {
    Announce(instance, 800);
    instance.DetachOutput();
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    // Set after MSG_BEGIN, which is expected to return 0 and takes its result from DefaultProc
    // too.
    defaults.respond = [](const DefaultProcRecorder::Call&) { return 42; };
    EXPECT_EQ(SendLine(instance, {0, 3, 800, -1}), 42);
    EXPECT_TRUE(instance.output.calls.empty());
    EXPECT_EQ(defaults.calls.back().message, MSG_DATA);
}

TEST_F(LineProcessing, LinkFailureEndsTheLineAndIsReturnedUnchanged) {
    Announce(instance, 256001);
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    instance.output.respond = [](const LinkCall&) { return -9; };
    std::vector<uint8_t> list = RunListBytes({0, 100, 256001, -1});
    // The cut at byte 8 puts 0 and 100 in the first chunk, and 256001 with the terminator in the
    // second. The first chunk sends nothing, so the failing link is not reached until the second.
    ASSERT_EQ(SendOwnChunk(instance, list, 0, 8), 0);  // the line in two chunks
    defaults.calls.clear();
    EXPECT_EQ(SendOwnChunk(instance, list, 8, 16), -9);
    // A line of 32001 bytes would take two pieces; the single call shows that the second is not
    // tried after a failure. DefaultProc does not see the failed chunk either.
    EXPECT_EQ(instance.output.calls.size(), 1u);
    EXPECT_TRUE(defaults.calls.empty());

    // The failed line was consumed: the next chunk starts a line of its own.
    instance.output.Clear();
    instance.output.respond = nullptr;
    instance.output.copyPieces = true;
    ASSERT_EQ(SendLine(instance, {0, 8, 16, -1}), 0);
    ASSERT_EQ(instance.output.calls.size(), 2u);
    // Byte 1 holds pixels 8 to 15, which the new line sets. The failed line drew from pixel 100 on
    // and would have left this byte 0.
    EXPECT_EQ(instance.output.calls[0].bytes[1], 0xFF);
}

TEST_F(LineProcessing, DefaultProcFailureAfterASentLineIsReturned) {
    Announce(instance, 16);
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    defaults.respond = [](const DefaultProcRecorder::Call&) { return -3; };
    EXPECT_EQ(SendLine(instance, {0, 16, -1}), -3);
    // The piece has already gone out when DefaultProc answers, so a negative result here does not
    // mean that the line was not sent.
    EXPECT_EQ(instance.output.calls.size(), 1u);
}

TEST_F(LineProcessing, PhotometricIsReadForEveryLine) {
    Announce(instance, 16, 1);
    instance.output.copyPieces = true;
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    ASSERT_EQ(SendLine(instance, {0, 8, -1}), 0);
    // The value changes in the middle of an image, with no new MSG_BEGIN, and must hold from the
    // next line on.
    instance.Send(MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 0);
    ASSERT_EQ(SendLine(instance, {0, 8, -1}), 0);
    instance.Send(MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 1);
    ASSERT_EQ(SendLine(instance, {0, 8, -1}), 0);
    // The same list gives different bytes: with 1 the run from 0 to 8 is drawn, while with 0
    // drawing would start at 8, where no closing transition follows.
    EXPECT_EQ(Received(instance.output), (std::vector<uint8_t>{0xFF, 0, 0, 0, 0xFF, 0}));
}

TEST_F(LineProcessing, LineInThreeChunksIsSentWithTheThird) {
    Announce(instance, 64);
    instance.output.copyPieces = true;
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    std::vector<uint8_t> list = RunListBytes({0, 4, 36, -1});
    defaults.calls.clear();
    for (size_t from : {size_t{0}, size_t{5}, size_t{11}}) {
        // The cuts at 5 and 11 fall inside the four-byte entries 4 and 36, so the collected bytes
        // must be joined before any entry can be read whole.
        size_t to = from == 11 ? list.size() : from == 0 ? 5 : 11;
        // Each chunk its own, ending at a no-access page.
        GuardedBlock chunk(list.data() + from, to - from);
        EXPECT_EQ(instance.SendChunk(chunk.data(), static_cast<uint32_t>(chunk.size()), 0xABCD), 0);
        ASSERT_EQ(instance.output.calls.size(), from == 11 ? 1u : 0u);
        ASSERT_FALSE(defaults.calls.empty());
        // The high half of the argument travels on untouched: the first chunk's five bytes arrive
        // as 0xABCD0005. Chunks that are merely collected are passed on as well.
        EXPECT_EQ(defaults.calls.back().arg, (Word{0xABCD} << 16) | (to - from));
        EXPECT_EQ(defaults.calls.back().data, reinterpret_cast<Word>(chunk.data()));
    }
    EXPECT_EQ(defaults.calls.size(), 3u);
    EXPECT_EQ(Received(instance.output), (std::vector<uint8_t>{0x0F, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0}));
}

TEST_F(LineProcessing, ArgumentHighBitsAreNotPartOfTheLength) {
    Announce(instance, 64);
    instance.output.copyPieces = true;
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    std::vector<uint8_t> list = RunListBytes({0, 8, 16, -1, 0x7777});  // 16 bytes end with the terminator
    // The low 16 bits of 0x10010 give 16 bytes, which are the four entries up to the terminator.
    // Taking the whole argument as the length would read far past the list.
    EXPECT_EQ(instance.Send(MSG_DATA, 0x10010, reinterpret_cast<Word>(list.data())), 0);
    ASSERT_EQ(instance.output.calls.size(), 1u);
    EXPECT_EQ(instance.output.calls[0].bytes[1], 0xFF);
}

TEST_F(LineProcessing, DataWithoutALineBufferFailsAndChangesNothing) {
    const int32_t noMemory = CompositeResult(ERR_OUT_OF_MEMORY, 7);
    std::vector<uint8_t> piece = RunListBytes({0, 4});
    Announce(instance, 64);
    defaults.calls.clear();
    EXPECT_EQ(SendLine(instance, {0, 8, -1}), noMemory);  // before MSG_BEGIN
    EXPECT_EQ(instance.SendChunk(piece.data(), 8), noMemory);
    // The planned failure is used up by the next MSG_BEGIN, so the one after it succeeds without a
    // reset.
    TavDfltnFailAllocation(TAV_FAMILY_BUFFER, 1);
    EXPECT_EQ(instance.Send(MSG_BEGIN), noMemory);
    EXPECT_EQ(SendLine(instance, {0, 8, -1}), noMemory);  // after a failed MSG_BEGIN
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    instance.Send(MSG_END);
    EXPECT_EQ(SendLine(instance, {0, 8, -1}), noMemory);  // after MSG_END
    EXPECT_TRUE(instance.output.calls.empty());
    EXPECT_EQ(defaults.calls.size(), 2u);  // only the good MSG_BEGIN and the MSG_END
    // A chunk refused for want of a line buffer is not collected either, so no block is ever
    // requested.
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).allocations, 0u);
}

TEST_F(LineProcessing, HugeWidthFailsAsOutOfMemory) {
    // The limit of 1 MiB makes the library refuse the request, so the test does not depend on how
    // much memory the host has.
    TavDfltnSetAllocationLimit(1 << 20);
    Announce(instance, INT32_MAX);
    ServiceLog log;
    EXPECT_EQ(instance.Send(MSG_BEGIN), CompositeResult(ERR_OUT_OF_MEMORY, 7));
    ASSERT_EQ(log.Of(TAV_SERVICE_ALLOC_BUFFER).size(), 1u);
    // The sum is taken unsigned because INT32_MAX + 7 does not fit in an int32_t. The expected
    // request is 268435456 + 4 bytes.
    EXPECT_EQ(log.Of(TAV_SERVICE_ALLOC_BUFFER)[0].size, (uint32_t{INT32_MAX} + 7) / 8 + 4);
}

TEST_F(LineProcessing, EndReleasesEachFamilyAndMayComeTwice) {
    Announce(instance, 800);
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    std::vector<uint8_t> piece = RunListBytes({0, 4});
    // A piece without a terminator leaves a half-collected line, which keeps a block held beside
    // the line buffer, so MSG_END has one of each family to release.
    ASSERT_EQ(instance.SendChunk(piece.data(), 8), 0);
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BUFFER).held, 1u);
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 1u);
    defaults.respond = [](const DefaultProcRecorder::Call&) { return -12; };
    EXPECT_EQ(instance.Send(MSG_END), -12);
    // The second MSG_END finds nothing to release but still goes to DefaultProc, whose answer is
    // returned again.
    EXPECT_EQ(instance.Send(MSG_END), -12);
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BUFFER).held, 0u);
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 0u);
    EXPECT_EQ(TavDfltnMisuses(), 0u);
}

TEST_F(LineProcessing, SecondBeginReleasesWhatTheFirstHeld) {
    Announce(instance, 800);
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    std::vector<uint8_t> piece = RunListBytes({0, 4});
    ASSERT_EQ(instance.SendChunk(piece.data(), 8), 0);
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    // Still one, not two: the first image's line buffer was released when the second was
    // allocated. The half-collected line's block went with it and was not replaced.
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BUFFER).held, 1u);
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 0u);
    // And the new image starts with an empty assembly.
    instance.output.copyPieces = true;
    ASSERT_EQ(SendLine(instance, {0, 8, 16, -1}), 0);
    EXPECT_EQ(instance.output.calls.at(0).bytes[1], 0xFF);
}

// Random images, widths, polarities and byte-level chunkings; every line
// must come out as the pixel model draws it, clipped to the line.
TEST_F(LineProcessing, RandomImagesMatchThePixelModel) {
    // The fixed seed makes a failure repeatable: the same standard library draws the same images
    // on each run.
    std::mt19937 random(1222);
    std::uniform_int_distribution<int> pick(0, 99);
    for (int image = 0; image < 60; ++image) {
        // About one image in ten is 256001 to 265604 pixels wide, enough for a second piece; the
        // others stay below 29405 and fit in one.
        int32_t width = pick(random) < 10 ? 256001 + pick(random) * 97 : 1 + pick(random) * pick(random) * 3;
        // The value 2 stands for anything other than 1: the model is called for it just as for 0.
        int32_t photometric = pick(random) < 40 ? 1 : pick(random) < 50 ? 0 : 2;
        Announce(instance, width, photometric);
        instance.output.Clear();
        instance.output.copyPieces = true;
        ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
        const uint32_t bytesPerLine = static_cast<uint32_t>((width + 7) / 8);
        std::vector<uint8_t> want;
        for (int row = 0; row < 6; ++row) {
            std::vector<int32_t> list = {pick(random) < 80 ? 0 : pick(random)};
            int32_t position = 0;
            int transitions = pick(random) < 10 ? 0 : pick(random);
            for (int i = 0; i < transitions; ++i) {
                // Steps grow with the width so that transitions spread over wide lines too. A step
                // of 0 repeats a position, which makes an empty run, and positions never decrease.
                position += pick(random) * (width / 400 + 1);
                list.push_back(position);  // some past the width
            }
            list.push_back(-1);
            std::vector<uint8_t> bytes = RunListBytes(list);
            std::vector<uint8_t> line(bytesPerLine + 4, 0);
            // The model's line has the same four spare bytes as the filter's buffer; they are left
            // out of the comparison below.
            ModelConvert(bytes.data(), list.size(), photometric == 1 ? 0 : 1, line.data(), line.size());
            want.insert(want.end(), line.begin(), line.begin() + bytesPerLine);

            size_t from = 0;
            while (from < bytes.size()) {
                size_t rest = bytes.size() - from;
                // Cut anywhere, but the final chunk holds the whole terminator.
                size_t length = rest <= 4 || pick(random) < 50 ? rest : std::min<size_t>(rest - 4, pick(random) % 13);
                // The length may come out as 0. That sends an empty chunk, which must succeed and
                // change nothing, and the loop then draws a new length for the same place.
                ASSERT_EQ(SendOwnChunk(instance, bytes, from, from + length), 0);
                from += length;
            }
        }
        for (const LinkCall& piece : instance.output.calls) ASSERT_LE(piece.arg, OUTPUT_CHUNK_MAX);
        // All six rows are compared as one run of bytes, so a lost, repeated or misplaced piece
        // fails as surely as a wrong pixel.
        ASSERT_EQ(Received(instance.output), want) << "image " << image << " width " << width;
        instance.Send(MSG_END);
        ASSERT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 0u);
        ASSERT_EQ(TavDfltnCounts(TAV_FAMILY_BUFFER).held, 0u);
    }
}

}  // namespace
