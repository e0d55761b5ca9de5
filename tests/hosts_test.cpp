// Every host the protocol allows, and some it does not: instance storage
// that holds anything before the first MSG_BEGIN, the record at any byte
// offset, links that call back into the module while it serves them, and
// long lines in many chunks. The stand-in library ends the process on any
// wrong release, and the sanitizer builds catch a touch of released memory
// or a misaligned access.
#include <numeric>

#include "tests/module_fixture.h"
#include "tests/support/pixel_model.h"

namespace {

class Hosts : public ModuleTest {
protected:
    // The bytes a record held in the middle of an image (a line buffer and a
    // block, a line half collected), taken before its MSG_END released them.
    // Its storage stays, so no storage made later lies at its address.
    std::vector<uint8_t> FinishedRecordBytes() {
        finished.Send(MSG_BEGIN);
        std::vector<uint8_t> piece = RunListBytes({0, 4});
        finished.SendChunk(piece.data(), static_cast<uint32_t>(piece.size()));
        std::vector<uint8_t> bytes = finished.RecordBytes();
        finished.Send(MSG_END);
        return bytes;
    }

    FilterInstance finished{tavMain, 3, HostLayout{}};

    static std::vector<uint8_t> Expected(const std::vector<int32_t>& list, size_t bytesPerLine, int32_t photometric) {
        std::vector<uint8_t> bytes = RunListBytes(list);
        std::vector<uint8_t> line(bytesPerLine + 4, 0);
        ModelConvert(bytes.data(), list.size(), photometric == 1 ? 0 : 1, line.data(), line.size());
        line.resize(bytesPerLine);
        return line;
    }
};

HostLayout Layout(uint32_t offset, HostLayout::Fill fill, uint8_t byte = 0, uint32_t seed = 0) {
    HostLayout layout;
    layout.recordOffset = offset;
    layout.fill = fill;
    layout.fillByte = byte;
    layout.seed = seed;
    return layout;
}

// Whatever the storage held, the filter releases only what it allocated for
// this record: MSG_END and MSG_BEGIN release nothing on fresh storage,
// MSG_DATA finds no image, and then a whole image goes through as usual.
TEST_F(Hosts, StorageHoldingAnythingIsNeverTakenForHeldBuffers) {
    Announce(instance, 300);
    std::vector<uint8_t> busy = FinishedRecordBytes();
    struct Case {
        const char* what;
        HostLayout layout;
    };
    std::vector<Case> cases = {
        {"zeros", Layout(0x50, HostLayout::ZERO_FILL)},
        {"debug heap fill", Layout(0x50, HostLayout::BYTE_FILL, 0xCD)},
        {"ones", Layout(0x50, HostLayout::BYTE_FILL, 0xFF)},
        {"0xCD at an odd offset", Layout(0x59, HostLayout::BYTE_FILL, 0xCD)},
        {"random", Layout(0x50, HostLayout::RANDOM_FILL, 0, 1)},
        {"random at an odd offset", Layout(0x53, HostLayout::RANDOM_FILL, 0, 2)},
        {"random, 2-byte offset", Layout(0x62, HostLayout::RANDOM_FILL, 0, 3)},
        {"a finished record's bytes", Layout(0x50, HostLayout::COPY_FILL)},
        {"a finished record's bytes, moved", Layout(0x57, HostLayout::COPY_FILL)},
    };
    for (Case& c : cases) {
        if (c.layout.fill == HostLayout::COPY_FILL) c.layout.copy = busy;
    }
    for (const Case& c : cases) {
        for (uint32_t first : {MSG_END, MSG_BEGIN, MSG_DATA}) {
            SCOPED_TRACE(std::string(c.what) + ", first message " + std::to_string(first));
            FilterInstance fresh(tavMain, 5, c.layout);
            fresh.output.copyPieces = true;
            ServiceLog log;
            defaults.calls.clear();
            std::vector<uint8_t> piece = RunListBytes({0, 4});
            if (first == MSG_END) {
                EXPECT_EQ(fresh.Send(MSG_END), 0);
            } else if (first == MSG_DATA) {
                EXPECT_EQ(fresh.SendChunk(piece.data(), 8), CompositeResult(ERR_OUT_OF_MEMORY, 5));
                EXPECT_EQ(SendLine(fresh, {0, 8, -1}), CompositeResult(ERR_OUT_OF_MEMORY, 5));
            }
            ASSERT_EQ(fresh.Send(MSG_BEGIN), 0);
            EXPECT_TRUE(log.Of(TAV_SERVICE_FREE_BUFFER).empty());
            for (const ServiceLog::Call& release : log.Of(TAV_SERVICE_FREE_BLOCK)) EXPECT_EQ(release.pointer, nullptr);
            EXPECT_EQ(log.Of(TAV_SERVICE_ALLOC_BUFFER).size(), 1u);

            // An image as on any storage: a line in pieces, a whole line.
            ASSERT_EQ(fresh.SendChunk(piece.data(), 8), 0);
            ASSERT_EQ(SendLine(fresh, {9, 300, -1}), 0);
            ASSERT_EQ(SendLine(fresh, {0, 7, 10, -1}), 0);
            ASSERT_EQ(fresh.output.calls.size(), 2u);
            EXPECT_EQ(fresh.output.calls[0].bytes, Expected({0, 4, 9, 300, -1}, 38, 0));
            EXPECT_EQ(fresh.output.calls[1].bytes, Expected({0, 7, 10, -1}, 38, 0));
            EXPECT_EQ(fresh.Send(MSG_END), 0);
            EXPECT_EQ(fresh.Send(MSG_END), 0);
            EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BUFFER).held, 0u);
            EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 0u);
            EXPECT_EQ(defaults.calls.size(), first == MSG_END ? 7u : 6u);
        }
    }
}

// A host that copies a record which holds buffers: the copy holds nothing,
// and the buffers stay the original's until its MSG_END.
TEST_F(Hosts, CopyOfALiveRecordHoldsNothing) {
    Announce(instance, 64);
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    std::vector<uint8_t> piece = RunListBytes({0, 4});
    ASSERT_EQ(instance.SendChunk(piece.data(), 8), 0);
    HostLayout copied;
    copied.fill = HostLayout::COPY_FILL;
    copied.copy = instance.RecordBytes();
    for (uint32_t offset : {0x50u, 0x51u, 0x58u}) {
        copied.recordOffset = offset;
        FilterInstance copy(tavMain, 9, copied);
        ServiceLog log;
        EXPECT_EQ(copy.SendChunk(piece.data(), 8), CompositeResult(ERR_OUT_OF_MEMORY, 9)) << offset;
        EXPECT_EQ(copy.Send(MSG_END), 0);
        ASSERT_EQ(copy.Send(MSG_BEGIN), 0);
        EXPECT_EQ(copy.Send(MSG_END), 0);
        EXPECT_TRUE(log.Of(TAV_SERVICE_FREE_BUFFER).size() == 1 && log.Of(TAV_SERVICE_ALLOC_BUFFER).size() == 1)
            << "only the copy's own line buffer comes and goes";
    }
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BUFFER).held, 1u);
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 1u);
    instance.output.copyPieces = true;
    ASSERT_EQ(SendLine(instance, {16, 24, -1}), 0);  // the original's line goes on
    EXPECT_EQ(Received(instance.output), Expected({0, 4, 16, 24, -1}, 8, 0));
}

// What a link sends back into the module while the first piece of a
// two-piece line is out. The line stops when its buffer was released,
// replaced or drawn anew, and the message then ends with that link call's
// result; otherwise it goes on as if nothing had come in between.
TEST_F(Hosts, OutputLinkCallingBackIntoTheModule) {
    const int32_t width = 256008;  // 32001 bytes: two pieces
    const int32_t linkResult = 5;
    const int32_t defaultResult = 42;
    FilterInstance other(tavMain, 8);
    std::vector<uint8_t> line = RunListBytes({0, 100, 256000, -1});
    std::vector<uint8_t> piece = RunListBytes({0, 16});
    std::vector<uint8_t> rest = RunListBytes({4, 8, 24, -1});
    struct Case {
        const char* what;
        FilterInstance* target;  // null: the same context
        uint32_t message;
        Word arg;
        Word data;
        bool stops;              // the outer line sends no second piece
        size_t pieces;           // pieces the output link saw, the inner ones included
        uint64_t heldBuffers;    // line buffers held after the outer message, both contexts
        uint64_t heldBlocks;
    };
    const Case cases[] = {
        {"MSG_END", nullptr, MSG_END, 0, 0, true, 1, 1, 0},
        {"MSG_BEGIN", nullptr, MSG_BEGIN, 0, 0, true, 1, 2, 0},
        {"a whole line", nullptr, MSG_DATA, line.size(), reinterpret_cast<Word>(line.data()), true, 3, 2, 0},
        {"a piece of the next line", nullptr, MSG_DATA, piece.size(), reinterpret_cast<Word>(piece.data()), false,
         2, 2, 1},
        {"a value", nullptr, MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 1, false, 2, 2, 0},
        {"MSG_END for another context", &other, MSG_END, 0, 0, false, 2, 1, 0},
        {"a line for another context", &other, MSG_DATA, line.size(), reinterpret_cast<Word>(line.data()), false, 4,
         2, 0},
    };
    defaults.respond = [&](const DefaultProcRecorder::Call&) { return defaultResult; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Announce(instance, width, 0);
        ASSERT_EQ(instance.Send(MSG_BEGIN), defaultResult);
        ASSERT_EQ(other.Send(MSG_BEGIN), defaultResult);
        instance.output.Clear();
        instance.output.copyPieces = true;
        instance.output.respond = [&](const LinkCall&) { return linkResult; };
        instance.output.reentry = Reentry{1, c.target == nullptr ? &instance : c.target, c.message, c.arg, c.data, 0};
        other.output.Clear();
        defaults.calls.clear();

        int32_t result = SendLine(instance, {0, 8, 256008, -1});
        EXPECT_EQ(result, c.stops ? linkResult : defaultResult);
        EXPECT_EQ(instance.output.calls.size() + other.output.calls.size(), c.pieces);
        EXPECT_EQ(instance.output.reentry.result, defaultResult);
        // DefaultProc saw the inner message, and the outer one unless it stopped.
        EXPECT_EQ(defaults.calls.size(), c.stops ? 1u : 2u);
        EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BUFFER).held, c.heldBuffers);
        EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, c.heldBlocks);
        ASSERT_GE(instance.output.calls.size(), 1u);
        std::vector<uint8_t> outer = Expected({0, 8, 256008, -1}, 32001, 0);
        EXPECT_EQ(instance.output.calls[0].bytes, std::vector<uint8_t>(outer.begin(), outer.begin() + 32000));
        if (!c.stops && c.target == nullptr) {
            EXPECT_EQ(Received(instance.output), outer);
        }
        if (c.message == MSG_DATA && c.target == nullptr && c.stops) {
            // The inner line went out whole, from the same buffer.
            std::vector<uint8_t> inner = Received(instance.output);
            inner.erase(inner.begin(), inner.begin() + 32000);
            EXPECT_EQ(inner, Expected({0, 100, 256000, -1}, 32001, 0));
        }

        // The context goes on: the next line is whole and right (in the
        // opposite polarity after the inner value message, after the inner
        // piece when one came).
        instance.output.reentry = Reentry{};
        instance.output.Clear();
        if (c.message == MSG_END) {
            ASSERT_EQ(instance.Send(MSG_BEGIN), defaultResult);
        }
        ASSERT_EQ(instance.SendChunk(rest.data(), static_cast<uint32_t>(rest.size())), defaultResult);
        int32_t photometric = c.message == MSG_ATTRIBUTE_VALUE ? 1 : 0;
        std::vector<int32_t> next = c.data == reinterpret_cast<Word>(piece.data())
                                        ? std::vector<int32_t>{0, 16, 4, 8, 24, -1}
                                        : std::vector<int32_t>{4, 8, 24, -1};
        EXPECT_EQ(Received(instance.output), Expected(next, 32001, photometric));
        instance.Send(MSG_END);
        other.Send(MSG_END);
        ASSERT_EQ(TavDfltnCounts(TAV_FAMILY_BUFFER).held, 0u);
        ASSERT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 0u);
    }
}

// The report link ends, begins or feeds the image of its own context while
// a value message is being served: the value message goes on as usual.
TEST_F(Hosts, ReportLinkCallingBackIntoTheModule) {
    std::vector<uint8_t> line = RunListBytes({0, 3, 16, -1});
    std::vector<uint8_t> piece = RunListBytes({0, 3});
    struct Case {
        uint32_t message;
        Word arg;
        Word data;
        uint64_t heldBuffers;
        uint64_t heldBlocks;
        size_t pieces;
    };
    const Case cases[] = {
        {MSG_END, 0, 0, 0, 0, 0},
        {MSG_BEGIN, 0, 0, 1, 0, 0},
        {MSG_DATA, line.size(), reinterpret_cast<Word>(line.data()), 1, 1, 1},
        {MSG_DATA, piece.size(), reinterpret_cast<Word>(piece.data()), 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Announce(instance, 16, 0);
        ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
        ASSERT_EQ(instance.SendChunk(piece.data(), 8), 0);  // a block held, a line half collected
        instance.output.Clear();
        instance.output.copyPieces = true;
        instance.report.reentry = Reentry{1, &instance, c.message, c.arg, c.data, -1};
        defaults.calls.clear();
        EXPECT_EQ(instance.Send(MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 1), 0);
        EXPECT_EQ(instance.report.reentry.result, 0);
        ASSERT_EQ(defaults.calls.size(), 2u);
        EXPECT_EQ(defaults.calls[1].message, MSG_ATTRIBUTE_VALUE | MSG_FLAG_SUBSTITUTED);
        EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BUFFER).held, c.heldBuffers);
        EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, c.heldBlocks);
        ASSERT_EQ(instance.output.calls.size(), c.pieces);
        if (c.pieces == 1) {
            // The half-collected line was completed, in the value's polarity.
            EXPECT_EQ(instance.output.calls[0].bytes, Expected({0, 3, 0, 3, 16, -1}, 2, 1));
        }
        instance.Send(MSG_END);
    }
}

// A line of 8 MiB of run list in chunks of 65532 bytes: the buffer grows by
// half its size each time past 64000 bytes, so the line costs a few growths
// and copies, not one of each per chunk.
TEST_F(Hosts, LongLineInManyChunksGrowsItsBufferGeometrically) {
    const int32_t width = 2 * 1024 * 1024;
    Announce(instance, width);
    ASSERT_EQ(instance.Send(MSG_BEGIN), 0);
    std::vector<int32_t> positions(width + 3);
    std::iota(positions.begin(), positions.end(), -1);
    positions[0] = 0;
    positions.back() = -1;  // 0, then 0, 1, 2, ... width: every pixel alternates
    std::vector<uint8_t> list = RunListBytes(positions);
    ServiceLog log;
    std::vector<uint64_t> needs;
    size_t from = 0;
    while (from < list.size()) {
        size_t to = std::min(list.size(), from + 65532);
        if (list.size() - to < 4) to = list.size();
        ASSERT_EQ(SendOwnChunk(instance, list, from, to), 0);
        needs.push_back(to);
        from = to;
    }
    std::vector<ServiceLog::Call> growths = log.Of(TAV_SERVICE_ALLOC_BLOCK);
    ASSERT_LE(growths.size(), 12u) << "for " << needs.size() << " chunks";
    // Each size: the need plus 32000, or half as much again as before.
    uint64_t capacity = 0;
    size_t growth = 0;
    for (uint64_t need : needs) {
        if (need <= capacity) continue;
        uint64_t want = std::max(need + 32000, capacity + capacity / 2);
        ASSERT_LT(growth, growths.size());
        EXPECT_EQ(growths[growth++].size, want) << "need " << need;
        capacity = want;
    }
    EXPECT_EQ(growth, growths.size());
    ASSERT_EQ(instance.output.calls.size(), 9u);  // 262144 bytes
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 1u);
}

}  // namespace
