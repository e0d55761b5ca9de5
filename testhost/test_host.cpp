/*
 * Plays the toolkit host for a filter module under test. A FilterInstance allocates a context with
 * the module's instance record behind it, fills the record as a HostLayout asks, and points the
 * context's three links at one recording function. Messages sent through Send or SendChunk enter
 * the module, and what it passes to its links lands in the recorder named by the link's handle. A
 * DefaultProcRecorder captures the calls that reach the default library instead, for as long as it
 * lives. The layout can come from an environment variable, so the same tests can run over
 * different memory contents.
 */
#include "testhost/test_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "dfltn/tavdfltn_controls.h"
#include "host/tav_messages.h"

// The handle is the address of a LinkRecorder, which is how one function serves all three links.
// For data messages arg is the length and data the address of the piece.
extern "C" int32_t TAV_API RecordingLink(Word handle, uint32_t message, Word arg, Word data) {
    auto* recorder = reinterpret_cast<LinkRecorder*>(handle);
    LinkCall call{handle, message, arg, data, {}};
    ++recorder->callCount;
    if (MessageCode(message) == MSG_DATA) {
        recorder->bytesSeen += arg;
        // The piece is copied during the call, so the record does not depend on the sender's
        // memory afterwards.
        if (recorder->copyPieces && data != 0) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(data);
            call.bytes.assign(bytes, bytes + arg);
        }
    }
    int32_t result = recorder->respond ? recorder->respond(call) : 0;
    if (recorder->keepCalls) recorder->calls.push_back(std::move(call));
    // Recorded first, so that the calls stay in the order they were made.
    Reentry& reentry = recorder->reentry;
    // A countdown of 3 fires on the third call, and 0 means off. It has reached 0 before the
    // nested Send runs, so calls that this Send makes to the same recorder do not fire it again.
    if (reentry.countdown != 0 && --reentry.countdown == 0 && reentry.target != nullptr) {
        reentry.result = reentry.target->Send(reentry.message, reentry.arg, reentry.data);
    }
    return result;
}

namespace {

// Reads comma-separated key=value items, such as "offset=0x60,fill=random:7". Later items override
// earlier ones, and empty text changes nothing. On failure the items before the bad one have
// already been applied to layout.
bool ParseHostLayout(const std::string& text, HostLayout& layout, std::string& error) {
    size_t from = 0;
    while (from < text.size()) {
        size_t comma = text.find(',', from);
        std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        from = comma == std::string::npos ? text.size() : comma + 1;
        size_t equals = item.find('=');
        std::string key = item.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        char* end = nullptr;
        if (key == "offset") {
            unsigned long offset = std::strtoul(value.c_str(), &end, 0);
            // An empty value needs its own test, because strtoul then stops at the terminator just
            // as it does after a complete number. The lower bound keeps the record from
            // overlapping the context.
            if (value.empty() || *end != '\0' || offset < sizeof(FilterContext) || offset > 0x10000) {
                error = "offset must be a number from 0x50 to 0x10000: " + value;
                return false;
            }
            layout.recordOffset = static_cast<uint32_t>(offset);
        } else if (key == "fill" && value == "zero") {
            layout.fill = HostLayout::ZERO_FILL;
        } else if (key == "fill" && value.rfind("random:", 0) == 0) {
            layout.fill = HostLayout::RANDOM_FILL;
            layout.seed = static_cast<uint32_t>(std::strtoul(value.c_str() + 7, &end, 0));
        } else if (key == "fill") {
            unsigned long byte = std::strtoul(value.c_str(), &end, 0);
            if (value.empty() || *end != '\0' || byte > 0xFF) {
                error = "fill must be zero, a byte or random:SEED: " + value;
                return false;
            }
            layout.fill = HostLayout::BYTE_FILL;
            layout.fillByte = static_cast<uint8_t>(byte);
        } else {
            error = "unknown host layout item: " + item;
            return false;
        }
    }
    return true;
}

}  // namespace

// The variable is read once, on the first call, so later changes to it have no effect. A malformed
// value aborts the program rather than letting tests run on a layout nobody asked for.
const HostLayout& DefaultHostLayout() {
    static const HostLayout layout = [] {
        HostLayout chosen;
        const char* text = std::getenv("TAV_HOST_LAYOUT");
        std::string error;
        if (text != nullptr && !ParseHostLayout(text, chosen, error)) {
            std::fprintf(stderr, "TAV_HOST_LAYOUT: %s\n", error.c_str());
            std::abort();
        }
        return chosen;
    }();
    return layout;
}

// The size query goes out with a null context because its answer decides how much memory the
// context and record need.
FilterInstance::FilterInstance(TavMainProc tavMain, uint16_t filterId, const HostLayout& layout)
    : tavMain_(tavMain),
      instanceSize_(static_cast<uint32_t>(tavMain(nullptr, MSG_GET_INSTANCE_SIZE, 0, 0))) {
    uint32_t offset = layout.recordOffset < sizeof(FilterContext) ? sizeof(FilterContext) : layout.recordOffset;
    size_t bytes = size_t{offset} + instanceSize_;
    // Rounds up to whole max_align_t units, which also aligns the context. If a unit takes 16
    // bytes, 130 bytes become 9 units, or 144 bytes.
    storage_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), std::max_align_t{});
    auto* first = reinterpret_cast<uint8_t*>(storage_.data());
    size_t size = storage_.size() * sizeof(std::max_align_t);
    switch (layout.fill) {
    case HostLayout::ZERO_FILL:
        std::memset(first, 0, size);
        break;
    case HostLayout::BYTE_FILL:
        std::memset(first, layout.fillByte, size);
        break;
    case HostLayout::RANDOM_FILL: {
        std::mt19937 random(layout.seed);
        for (size_t i = 0; i < size; ++i) first[i] = static_cast<uint8_t>(random());
        break;
    }
    case HostLayout::COPY_FILL:
        std::memset(first, 0, size);
        if (!layout.copy.empty()) {
            // Bytes beyond the storage are dropped, and whatever a shorter copy does not cover
            // stays zero.
            std::memcpy(first + offset, layout.copy.data(), std::min<size_t>(layout.copy.size(), size - offset));
        }
        break;
    }
    // Must follow the fill: the context starts from zeros whatever the layout, and only the bytes
    // behind it keep the pattern.
    std::memset(first, 0, sizeof(FilterContext));
    FilterContext* context = Context();
    context->instanceOffset = offset;
    context->filterId = filterId;
    context->controlProc = &RecordingLink;
    // The context now holds the recorders' addresses, so they must stay where they are while the
    // module can still call its links.
    context->controlHandle = control.Handle();
    context->reportProc = &RecordingLink;
    context->reportHandle = report.Handle();
    context->outputProc = &RecordingLink;
    context->outputHandle = output.Handle();
}

int32_t FilterInstance::Send(uint32_t message, Word arg, Word data) {
    return tavMain_(Context(), message, arg, data);
}

int32_t FilterInstance::SendChunk(const void* bytes, uint32_t length, uint32_t argumentHighBits) {
    // Only the low 16 bits of length are sent, so one chunk holds at most 65535 bytes. Length 16
    // with high bits 1 gives 0x10010.
    Word arg = (Word{argumentHighBits} << 16) | (length & 0xFFFFu);
    return Send(MSG_DATA, arg, reinterpret_cast<Word>(bytes));
}

namespace {

int32_t RecordDefaultCall(void* user, FilterContext* context, uint32_t message, Word arg, Word data) {
    auto* recorder = static_cast<DefaultProcRecorder*>(user);
    DefaultProcRecorder::Call call{context, message, arg, data};
    recorder->calls.push_back(call);
    return recorder->respond ? recorder->respond(call) : 0;
}

}  // namespace

// Registers its own address, so the object must not move before the destructor clears the handler.
// No earlier handler is restored then.
DefaultProcRecorder::DefaultProcRecorder() { TavDfltnSetDefaultHandler(&RecordDefaultCall, this); }

DefaultProcRecorder::~DefaultProcRecorder() { TavDfltnSetDefaultHandler(nullptr, nullptr); }

std::vector<uint8_t> RunListBytes(const std::vector<int32_t>& elements) {
    std::vector<uint8_t> bytes(elements.size() * 4);
    // Keeps the machine's own byte order. The guard avoids passing memcpy the possibly null
    // pointers of empty vectors.
    if (!bytes.empty()) std::memcpy(bytes.data(), elements.data(), bytes.size());
    return bytes;
}
