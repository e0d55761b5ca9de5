// The line buffer is never trusted to hold anything: every byte of a line
// that its run list does not draw is cleared before the line goes out, so no
// byte of an earlier line or of fresh memory ever reaches the output.
#include "convert/line_processing.h"

#include <cstring>

#include "convert/run_list.h"
#include "filter/attributes.h"
#include "host/tav_messages.h"

namespace {

// The bytes the line buffer holds beyond a line, so that a list whose last
// transition lies a little past the width still converts in place.
constexpr uint32_t kLineBufferSlack = 4;

}  // namespace

int32_t HandleBegin(LineState& record) {
    if (record.lineBuffer != nullptr || record.assembly.buffers[0].start != nullptr ||
        record.assembly.buffers[1].start != nullptr) {
        HandleEnd(record);  // a MSG_BEGIN with no MSG_END since the last one
    }
    int32_t width = CurrentAttributeValue(TAG_IMAGE_WIDTH);
    if (width < 0) width = 0;
    int64_t bytesPerLine = (int64_t(width) + 7) / 8;
    record.width = width;
    record.bytesPerLine = static_cast<int32_t>(bytesPerLine);
    // bytesPerLine is at most 2^28, so the request always fits in 32 bits.
    auto* buffer = static_cast<uint8_t*>(
        AllocBuffer(static_cast<uint32_t>(bytesPerLine + kLineBufferSlack), 0));
    if (buffer == nullptr) return ERR_OUT_OF_MEMORY;
    record.lineBuffer = buffer;
    ResetRunAssembly(record.assembly);
    return 0;
}

DataOutcome HandleData(LineState& record, const FilterContext& context, Word argument, Word data) {
    if (record.lineBuffer == nullptr) return {ERR_OUT_OF_MEMORY, 0};  // no image has begun

    const auto* chunk = reinterpret_cast<const uint8_t*>(data);
    uint32_t length = static_cast<uint32_t>(argument & 0xFFFFu);
    int32_t ready = 0;
    int32_t result = AssembleRunList(record.assembly, chunk, length, ready);
    if (result != 0) return {result, 0};
    if (ready == 0) return {0, 0};

    size_t firstIndex = CurrentAttributeValue(TAG_PHOTOMETRIC) == 1 ? 0 : 1;
    uint32_t bytesPerLine = static_cast<uint32_t>(record.bytesPerLine);
    size_t written = ConvertRunList(chunk, length / 4, firstIndex, record.lineBuffer,
                                    bytesPerLine + kLineBufferSlack);
    if (written < bytesPerLine) std::memset(record.lineBuffer + written, 0, bytesPerLine - written);

    int32_t sent = SendLine(context, record.lineBuffer, bytesPerLine);
    if (sent < 0) return {0, sent};
    return {0, 0};
}

int32_t HandleEnd(LineState& record) {
    if (record.lineBuffer != nullptr) FreeBuffer(record.lineBuffer);
    record.lineBuffer = nullptr;
    ReleaseRunAssembly(record.assembly);
    return 0;
}

int32_t SendLine(const FilterContext& context, const uint8_t* address, uint32_t count) {
    int32_t result = 0;
    while (count != 0) {
        uint32_t n = count < OUTPUT_CHUNK_MAX ? count : OUTPUT_CHUNK_MAX;
        if (context.outputHandle != 0) {
            result = context.outputProc(context.outputHandle, MSG_DATA, n,
                                        reinterpret_cast<Word>(address));
            if (result < 0) return result;
        } else {
            result = 0;
        }
        address += n;
        count -= n;
    }
    return result;
}
