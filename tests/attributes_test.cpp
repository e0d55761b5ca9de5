// The attribute protocol through TavMain: declarations to the control link,
// values recorded, reported and replaced, and the table shared by every
// context. Recorded values are seen as the filter uses them: the width in
// the line buffer it asks for, the photometric interpretation in the
// polarity of its lines.
#include "tests/module_fixture.h"

namespace {

// Each helper runs a full MSG_BEGIN to MSG_END cycle, so a test can call them repeatedly and in
// either order between the values it sends.
class Attributes : public ModuleTest {
protected:
    // The line buffer size MSG_BEGIN asks for: the recorded width's bytes + 4.
    uint32_t LineBufferRequest(FilterInstance& target) {
        // The log has to exist before MSG_BEGIN to see its request. A result of 0 means there was
        // not exactly one request; it can't pass for a real answer, since even a width of 0 asks
        // for 4 bytes.
        ServiceLog log;
        target.Send(MSG_BEGIN);
        target.Send(MSG_END);
        auto requests = log.Of(TAV_SERVICE_ALLOC_BUFFER);
        return requests.size() == 1 ? requests[0].size : 0;
    }

    // Whether lines come out inverted, as for photometric interpretation 1.
    bool LinesInverted(FilterInstance& target) {
        // Without Clear, calls[0] would still be a piece of an earlier line. The list puts its
        // only transition at pixel 8, so the line is one byte: 0x00 in normal polarity, 0xFF when
        // inverted.
        target.output.Clear();
        target.output.copyPieces = true;
        target.Send(MSG_BEGIN);
        SendLine(target, {0, 8, -1});
        target.Send(MSG_END);
        return !target.output.calls.empty() && target.output.calls[0].bytes.at(0) == 0xFF;
    }
};

// Kept at namespace scope because a plain procedure has no other way to reach it when its handle
// is 0; the test empties it before use.
std::vector<LinkCall> controlCallsWithoutHandle;

int32_t TAV_API ControlLinkWithoutHandle(Word handle, uint32_t message, Word arg, Word data) {
    // The -1 answers also show that a failing link doesn't stop the declarations: all six calls
    // still arrive.
    controlCallsWithoutHandle.push_back({handle, message, arg, data, {}});
    return -1;  // results are not looked at
}

TEST_F(Attributes, InitDeclaresThreeAttributesToTheControlLink) {
    // The control link is called whatever its handle holds.
    controlCallsWithoutHandle.clear();
    // RecordingLink is replaced here because its handle is the recorder's address, and this test
    // passes 0.
    instance.Context()->controlProc = &ControlLinkWithoutHandle;
    instance.Context()->controlHandle = 0;
    EXPECT_EQ(instance.Send(MSG_INIT_ATTRIBUTES), 0);
    EXPECT_EQ(instance.Send(MSG_INIT_ATTRIBUTES), 0);
    struct Want {
        uint32_t message;
        Word arg;
        Word data;
    };
    // The low 16 bits of a declaration's data are the tag that the next value message names:
    // 0x40106 holds 0x106, which is 262.
    const Want six[] = {
        {MSG_DECLARE_ATTRIBUTE, 1, 0x40100}, {MSG_ATTRIBUTE_VALUE, 256, 2560},
        {MSG_DECLARE_ATTRIBUTE, 1, 0x40106}, {MSG_ATTRIBUTE_VALUE, 262, 0},
        {MSG_DECLARE_ATTRIBUTE, 1, 0x40103}, {MSG_ATTRIBUTE_VALUE, 259, 1},
    };
    ASSERT_EQ(controlCallsWithoutHandle.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        // The second init must repeat the same six calls in the same order, so call 7 is checked
        // against six[1].
        const Want& want = six[i % 6];
        const LinkCall& call = controlCallsWithoutHandle[i];
        EXPECT_EQ(call.handle, Word{0}) << i;
        EXPECT_EQ(call.message, want.message) << i;
        EXPECT_EQ(call.arg, want.arg) << i;
        EXPECT_EQ(call.data, want.data) << i;
    }
    ASSERT_EQ(defaults.calls.size(), 2u);
    EXPECT_EQ(defaults.calls[0].message, MSG_INIT_ATTRIBUTES);
    EXPECT_TRUE(instance.report.calls.empty());
}

TEST_F(Attributes, ValueMessagesAreRecordedReportedAndReplaced) {
    // The report link gets the message and data as sent, while DefaultProc gets passedMessage and
    // passedData.
    struct Case {
        const char* what;
        uint32_t message;
        Word arg;
        Word data;
        bool reported;
        uint32_t passedMessage;
        Word passedData;
    };
    // Only the low 16 bits decide whether a message is a value message: 0x10321 ends in 0x0321,
    // which is 801, but 0x1321 does not. Replacing a value adds 0x1000 and keeps the other bits,
    // so 0x10321 goes on as 0x11321.
    const Case cases[] = {
        {"width passes as announced", 801, 256, 800, false, 801, 800},
        {"photometric replaced by 0", 801, 262, 1, true, 0x1321, 0},
        {"compression replaced by 1", 801, 259, 4, true, 0x1321, 1},
        {"tag in the low 16 bits", 801, 0x30106, 1, true, 0x1321, 0},
        {"upper message bits kept", 0x10321, 259, 3, true, 0x11321, 1},
        {"bit 17 kept", 0x20321, 262, 2, true, 0x21321, 0},
        {"already substituted is no value message", 0x1321, 262, 5, false, 0x1321, 5},
        {"unknown tag", 801, 277, 9, false, 801, 9},
    };
    // Before a first init, values would be neither recorded nor replaced.
    instance.Send(MSG_INIT_ATTRIBUTES);
    // An unusual result shows that Send returns DefaultProc's answer, whether or not the value was
    // replaced.
    defaults.respond = [](const DefaultProcRecorder::Call&) { return -77; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        defaults.calls.clear();
        instance.report.Clear();
        EXPECT_EQ(instance.Send(c.message, c.arg, c.data), -77);
        ASSERT_EQ(defaults.calls.size(), 1u);
        EXPECT_EQ(defaults.calls[0].message, c.passedMessage);
        EXPECT_EQ(defaults.calls[0].arg, c.arg);
        EXPECT_EQ(defaults.calls[0].data, c.passedData);
        if (c.reported) {
            ASSERT_EQ(instance.report.calls.size(), 1u);
            EXPECT_EQ(instance.report.calls[0].handle, instance.report.Handle());
            EXPECT_EQ(instance.report.calls[0].message, c.message);
            EXPECT_EQ(instance.report.calls[0].arg, c.arg);
            EXPECT_EQ(instance.report.calls[0].data, c.data);
        } else {
            EXPECT_TRUE(instance.report.calls.empty());
        }
    }
    defaults.respond = nullptr;
    // The width from the first case still stands after the seven that follow: 800 / 8 + 4 = 104
    // bytes.
    EXPECT_EQ(LineBufferRequest(instance), 800u / 8 + 4);
}

// Init declares a width of 2560, which would ask for 324 bytes if it overwrote the table; the
// announced 1600 asks for 204.
TEST_F(Attributes, InitAgainKeepsTheRecordedValues) {
    Announce(instance, 1600, 1);
    instance.Send(MSG_INIT_ATTRIBUTES);
    EXPECT_EQ(LineBufferRequest(instance), 1600u / 8 + 4);
    EXPECT_TRUE(LinesInverted(instance));
}

TEST_F(Attributes, PhotometricValueChoosesThePolarity) {
    Announce(instance, 64, 1);
    EXPECT_TRUE(LinesInverted(instance));
    instance.Send(0x1321, TAG_PHOTOMETRIC, 0);  // not a value message: nothing recorded
    EXPECT_TRUE(LinesInverted(instance));
    // Starting from inverted lines, 0 must switch the polarity back, and 2 must not invert it
    // again.
    for (int32_t value : {0, 2}) {
        instance.Send(MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, AsWord(value));
        EXPECT_FALSE(LinesInverted(instance)) << value;
    }
}

// Detaching the link stops only the report; the value is still recorded, as the inverted line
// shows.
TEST_F(Attributes, NoReportWithoutAReportHandle) {
    instance.DetachReport();
    Announce(instance, 64, 1);
    EXPECT_TRUE(instance.report.calls.empty());
    EXPECT_TRUE(LinesInverted(instance));
}

TEST_F(Attributes, NegativeValuesAreRecordedAsSigned) {
    Announce(instance, 64);
    // The width was 64, a request of 12 bytes, so 4 shows that -100 replaced it. Read as unsigned,
    // it would be an enormous width.
    instance.Send(MSG_ATTRIBUTE_VALUE, TAG_IMAGE_WIDTH, AsWord(-100));
    EXPECT_EQ(LineBufferRequest(instance), 4u);  // a negative width counts as 0
}

// The second context is sent no attribute message before its first check, so what it shows can
// only come from the first. The width of 240 then travels the other way.
TEST_F(Attributes, TableIsSharedByEveryContext) {
    FilterInstance other(tavMain, 1);
    Announce(instance, 1600, 1);
    EXPECT_EQ(LineBufferRequest(other), 1600u / 8 + 4);
    EXPECT_TRUE(LinesInverted(other));
    other.Send(MSG_ATTRIBUTE_VALUE, TAG_IMAGE_WIDTH, 240);
    EXPECT_EQ(LineBufferRequest(instance), 240u / 8 + 4);
}

TEST_F(Attributes, ValuesBeforeTheFirstInitRecordNothing) {
    // The table outlives single contexts, so this needs a module that has not yet had an init, not
    // just a new instance.
    FreshModule fresh;
    FilterInstance first(fresh.tavMain());
    first.Send(MSG_ATTRIBUTE_VALUE, TAG_IMAGE_WIDTH, 800);
    first.Send(MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 1);
    EXPECT_TRUE(first.report.calls.empty());
    ASSERT_EQ(defaults.calls.size(), 2u);
    EXPECT_EQ(defaults.calls[1].message, MSG_ATTRIBUTE_VALUE);
    EXPECT_EQ(defaults.calls[1].data, Word{1});
    EXPECT_EQ(LineBufferRequest(first), 4u);  // still no width
    first.Send(MSG_INIT_ATTRIBUTES);
    // The 2560 that init declares to the control link is not taken as a recorded width either.
    EXPECT_EQ(LineBufferRequest(first), 4u);  // and init records none
}

// The report link answers by sending the filter a value for the same
// attribute; the outer message's value is the one that stands.
TEST_F(Attributes, ReportThatSendsAValueOfItsOwn) {
    Announce(instance, 64);
    FilterContext* context = instance.Context();
    TavMainProc entry = tavMain;
    int nested = 0;
    instance.report.respond = [&](const LinkCall& call) {
        // The counter lets only the first report send a value, so a report of the nested message
        // can't recurse. The nested 0 would give normal polarity; inverted lines at the end prove
        // that the outer 1 was stored last.
        if (nested++ == 0) entry(context, MSG_ATTRIBUTE_VALUE, call.arg, 0);
        return 0;
    };
    defaults.calls.clear();
    instance.Send(MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 1);
    // The lambda refers to locals of this test, while the instance belongs to the fixture, so it
    // must not stay behind.
    instance.report.respond = nullptr;
    ASSERT_EQ(defaults.calls.size(), 2u);
    EXPECT_EQ(defaults.calls.back().message, MSG_ATTRIBUTE_VALUE | MSG_FLAG_SUBSTITUTED);
    EXPECT_TRUE(LinesInverted(instance));
}

}  // namespace
