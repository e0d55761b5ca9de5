// TavMain as a host meets it: the two queries it answers itself, every
// other message handed to DefaultProc word for word, composite results and
// null contexts.
#include <cstring>
#include <climits>

#include "convert/line_processing.h"
#include "tests/module_fixture.h"

namespace {

using Dispatch = ModuleTest;

TEST_F(Dispatch, InstanceSizeIsAnsweredByTheLow16BitsAlone) {
    for (uint32_t message : {MSG_GET_INSTANCE_SIZE, 0x10502u, 0xFFFF0502u}) {
        // 48 where the record fits in it; the record's real size where wider
        // references make it larger.
        int32_t want = sizeof(LineState) <= 48 ? 48 : static_cast<int32_t>(sizeof(LineState));
        EXPECT_EQ(instance.Send(message), want) << std::hex << message;
        EXPECT_EQ(tavMain(nullptr, message, 0, 0), want) << std::hex << message;
    }
    if (sizeof(void*) == 4) {
        EXPECT_EQ(instance.InstanceSize(), 48u);
    }
    EXPECT_TRUE(defaults.calls.empty());
}

TEST_F(Dispatch, ModuleHandleIsStoredInTheSlot) {
    for (uint32_t message : {MSG_GET_MODULE_HANDLE, 0x30221u}) {
        for (FilterContext* context : {instance.Context(), static_cast<FilterContext*>(nullptr)}) {
            // The slot at every offset from an aligned address.
            for (size_t offset = 0; offset < sizeof(Word); ++offset) {
                alignas(Word) unsigned char bytes[2 * sizeof(Word)] = {};
                Word slot = 12345;
                std::memcpy(bytes + offset, &slot, sizeof slot);
                EXPECT_EQ(tavMain(context, message, 99, reinterpret_cast<Word>(bytes + offset)), 0);
                std::memcpy(&slot, bytes + offset, sizeof slot);
                EXPECT_EQ(slot, ModuleHandleOf(Module())) << "offset " << offset;
                EXPECT_NE(slot, Word{0});
            }
        }
    }
    EXPECT_EQ(tavMain(nullptr, MSG_GET_MODULE_HANDLE, 0, 0), 0);  // a null slot is not written
    EXPECT_TRUE(defaults.calls.empty());
}

TEST_F(Dispatch, OtherMessagesReachDefaultProcUnchanged) {
    const uint32_t messages[] = {0, 0xFFFF, 1, MSG_DECLARE_ATTRIBUTE, 0x1321, 1537, 1539, 0x12345678, 0xFFFFFFFF};
    const int32_t results[] = {0, 17, -1, INT32_MIN, INT32_MAX};
    for (uint32_t message : messages) {
        for (int32_t result : results) {
            defaults.calls.clear();
            defaults.respond = [result](const DefaultProcRecorder::Call&) { return result; };
            Word arg = 0xA1B2C3D4u, data = 0x0F1E2D3Cu;
            EXPECT_EQ(instance.Send(message, arg, data), result) << std::hex << message;
            ASSERT_EQ(defaults.calls.size(), 1u);
            EXPECT_EQ(defaults.calls[0].context, instance.Context());
            EXPECT_EQ(defaults.calls[0].message, message);
            EXPECT_EQ(defaults.calls[0].arg, arg);
            EXPECT_EQ(defaults.calls[0].data, data);
        }
    }
    // Messages that are only passed on do not need a context.
    defaults.calls.clear();
    defaults.respond = [](const DefaultProcRecorder::Call&) { return -5; };
    EXPECT_EQ(tavMain(nullptr, 0xFFFF, 1, 2), -5);
    ASSERT_EQ(defaults.calls.size(), 1u);
    EXPECT_EQ(defaults.calls[0].context, nullptr);
}

TEST(CompositeResult, CarriesTheErrorAboveTheFilterId) {
    struct Case {
        uint16_t filterId;
        uint32_t want;
    };
    for (Case c : {Case{0, 0xEE6C0000u}, Case{7, 0xEE6C0007u}, Case{0xFFFF, 0xEE6CFFFFu}}) {
        int32_t result = CompositeResult(ERR_OUT_OF_MEMORY, c.filterId);
        EXPECT_EQ(static_cast<uint32_t>(result), c.want) << c.filterId;
        EXPECT_LT(result, 0);
    }
}

TEST_F(Dispatch, BeginThatCannotAllocateGivesTheCompositeResult) {
    for (uint16_t filterId : {uint16_t{0}, uint16_t{7}, uint16_t{0xFFFF}}) {
        FilterInstance other(tavMain, filterId);
        Announce(other, 800);
        defaults.calls.clear();
        TavDfltnFailAllocation(TAV_FAMILY_BUFFER, 1);
        EXPECT_EQ(other.Send(MSG_BEGIN), CompositeResult(ERR_OUT_OF_MEMORY, filterId));
        EXPECT_TRUE(defaults.calls.empty());
        other.Send(MSG_END);
    }
    EXPECT_EQ(static_cast<uint32_t>(CompositeResult(ERR_OUT_OF_MEMORY, 7)), 0xEE6C0007u);
}

// A null context: messages that need the context's links or record do what
// needs neither, and never touch memory through it.
TEST_F(Dispatch, NullContextNeverCrashes) {
    struct Case {
        uint32_t message;
        Word arg;
        Word data;
        int32_t want;  // INT32_MIN: whatever DefaultProc answers
        bool reachesDefault;
    };
    const int32_t noMemory = CompositeResult(ERR_OUT_OF_MEMORY, 0);
    std::vector<uint8_t> chunk = RunListBytes({0, 8, -1});
    const Case cases[] = {
        {MSG_INIT_ATTRIBUTES, 0, 0, INT32_MIN, true},
        {MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 1, INT32_MIN, true},
        {MSG_ATTRIBUTE_VALUE, TAG_IMAGE_WIDTH, 800, INT32_MIN, true},
        {MSG_BEGIN, 0, 0, noMemory, false},
        {MSG_DATA, chunk.size(), reinterpret_cast<Word>(chunk.data()), noMemory, false},
        {MSG_END, 0, 0, INT32_MIN, true},
    };
    defaults.respond = [](const DefaultProcRecorder::Call&) { return 3; };
    for (const Case& c : cases) {
        defaults.calls.clear();
        int32_t result = tavMain(nullptr, c.message, c.arg, c.data);
        EXPECT_EQ(result, c.want == INT32_MIN ? 3 : c.want) << c.message;
        EXPECT_EQ(defaults.calls.size(), c.reachesDefault ? 1u : 0u) << c.message;
    }
    // The value message was still substituted on its way.
    defaults.calls.clear();
    tavMain(nullptr, MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 1);
    ASSERT_EQ(defaults.calls.size(), 1u);
    EXPECT_EQ(defaults.calls[0].message, MSG_ATTRIBUTE_VALUE | MSG_FLAG_SUBSTITUTED);
    EXPECT_EQ(defaults.calls[0].data, Word{0});
    tavMain(nullptr, MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 0);
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BUFFER).allocations, 0u);
}

}  // namespace
