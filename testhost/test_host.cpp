#include "testhost/test_host.h"

#include <cstring>

#include "dfltn/tavdfltn_controls.h"
#include "host/tav_messages.h"

extern "C" int32_t TAV_API RecordingLink(Word handle, uint32_t message, Word arg, Word data) {
    auto* recorder = reinterpret_cast<LinkRecorder*>(handle);
    LinkCall call{handle, message, arg, data, {}};
    ++recorder->callCount;
    if (MessageCode(message) == MSG_DATA) {
        recorder->bytesSeen += arg;
        if (recorder->copyPieces && data != 0) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(data);
            call.bytes.assign(bytes, bytes + arg);
        }
    }
    int32_t result = recorder->respond ? recorder->respond(call) : 0;
    if (recorder->keepCalls) recorder->calls.push_back(std::move(call));
    return result;
}

FilterInstance::FilterInstance(TavMainProc tavMain, uint16_t filterId)
    : tavMain_(tavMain),
      instanceSize_(static_cast<uint32_t>(tavMain(nullptr, MSG_GET_INSTANCE_SIZE, 0, 0))) {
    size_t bytes = sizeof(FilterContext) + instanceSize_;
    storage_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), std::max_align_t{});
    std::memset(storage_.data(), 0, storage_.size() * sizeof(std::max_align_t));
    FilterContext* context = Context();
    context->instanceOffset = sizeof(FilterContext);
    context->filterId = filterId;
    context->controlProc = &RecordingLink;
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

DefaultProcRecorder::DefaultProcRecorder() { TavDfltnSetDefaultHandler(&RecordDefaultCall, this); }

DefaultProcRecorder::~DefaultProcRecorder() { TavDfltnSetDefaultHandler(nullptr, nullptr); }

std::vector<uint8_t> RunListBytes(const std::vector<int32_t>& elements) {
    std::vector<uint8_t> bytes(elements.size() * 4);
    if (!bytes.empty()) std::memcpy(bytes.data(), elements.data(), bytes.size());
    return bytes;
}
