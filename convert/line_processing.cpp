// The line buffer is never trusted to hold anything: every byte of a line
// that its run list does not draw is cleared before the line goes out, so no
// byte of an earlier line or of fresh memory ever reaches the output.
//
// A link may call back into the module while a line is out (the protocol
// forbids it; a module must stay sound all the same). So the record is
// stored before any link is called and never written from a stale copy
// afterwards, and every line being sent is listed here: releasing a line
// buffer, or drawing a new line into it, marks the lines sent from it as
// stopped, and they send no further piece.
#include "convert/line_processing.h"

#include <cstring>

#include "convert/run_list.h"
#include "host/tav_messages.h"

namespace {

// The bytes the line buffer holds beyond a line, so that a list whose last
// transition lies a little past the width still converts in place.
constexpr uint32_t kLineBufferSlack = 4;

// A line being sent, on the stack of the call that sends it.
struct LineInFlight {
    const uint8_t* lineBuffer;
    bool stopped;
    LineInFlight* outer;
};

// Calls into the module do not overlap, so one list serves the process.
LineInFlight* linesInFlight = nullptr;

void StopLinesFrom(const uint8_t* lineBuffer) {
    for (LineInFlight* line = linesInFlight; line != nullptr; line = line->outer) {
        if (line->lineBuffer == lineBuffer) line->stopped = true;
    }
}

constexpr LineState kNothingHeld{};

// Releases what a record that holds buffers holds, and stores it as holding
// nothing.
void ReleaseHeld(std::byte* storage, LineState& record) {
    StopLinesFrom(record.lineBuffer);
    FreeBuffer(record.lineBuffer);
    ReleaseRunAssembly(record.assembly);
    record.lineBuffer = nullptr;
    record.holdMark = 0;
    StoreRecord(storage, record);
}

// Sends `count` bytes from `address` through the output link, in pieces.
// Ends at the first negative result of the link, or when the line was
// stopped during a piece, with that piece's result.
[[gnu::always_inline]] inline DataOutcome SendLine(const FilterContext& context, const uint8_t* address,
                                                   uint32_t count) {
    DataOutcome outcome{0, false, 0};
    if (context.outputHandle == 0) return outcome;
    LineInFlight line{address, false, linesInFlight};
    linesInFlight = &line;
    while (count != 0) {
        uint32_t n = count < OUTPUT_CHUNK_MAX ? count : OUTPUT_CHUNK_MAX;
        int32_t result = context.outputProc(context.outputHandle, MSG_DATA, n, reinterpret_cast<Word>(address));
        if (result < 0 || line.stopped) {
            outcome = {0, true, result};
            break;
        }
        address += n;
        count -= n;
    }
    linesInFlight = line.outer;
    return outcome;
}

}  // namespace

int32_t HandleBegin(std::byte* storage, int32_t width) {
    LineState record = LoadRecord(storage);
    // A MSG_BEGIN with no MSG_END since the last one; only what this record
    // marked as its own is released.
    if (HoldsBuffers(storage, record)) ReleaseHeld(storage, record);
    record = kNothingHeld;
    if (width < 0) width = 0;
    int64_t bytesPerLine = (int64_t(width) + 7) / 8;
    record.width = width;
    record.bytesPerLine = static_cast<int32_t>(bytesPerLine);
    // bytesPerLine is at most 2^28, so the request always fits in 32 bits.
    auto* buffer = static_cast<uint8_t*>(
        AllocBuffer(static_cast<uint32_t>(bytesPerLine + kLineBufferSlack), 0));
    record.lineBuffer = buffer;
    if (buffer != nullptr) record.holdMark = HoldMarkOf(storage, record);
    StoreRecord(storage, record);
    return buffer == nullptr ? ERR_OUT_OF_MEMORY : 0;
}

[[gnu::cold]] [[gnu::noinline]] bool GrowCollectingBuffer(std::byte* storage, CollectingBuffer& buffer,
                                                         uint32_t length) {
    const uint32_t inUse = buffer.InUse();
    // In 64 bits: a need past 32 bits is a failure, never a wrapped request.
    const uint32_t capacity = GrownRequest(buffer.capacity, uint64_t{inUse} + length);
    if (capacity == 0) return false;
    auto* block = static_cast<uint8_t*>(AllocBlock(capacity, 0));
    if (block == nullptr) return false;
    if (inUse != 0) std::memcpy(block, buffer.start, inUse);
    FreeBlock(buffer.start);
    buffer.start = block;
    buffer.end = block + inUse;
    buffer.capacity = capacity;
    StoreField(storage, buffer.at + offsetof(RunBuffer, start), buffer.start);
    StoreField(storage, buffer.at + offsetof(RunBuffer, end), buffer.end);
    StoreField(storage, buffer.at + offsetof(RunBuffer, capacity), buffer.capacity);
    // The mark covers every held block.
    StoreField(storage, offsetof(LineState, holdMark), HoldMarkOf(storage, LoadRecord(storage)));
    return true;
}

DataOutcome SendConvertedLine(std::byte* storage, const FilterContext& context, const uint8_t* list,
                              uint32_t length, int32_t photometric) {
    size_t firstIndex = photometric == 1 ? 0 : 1;
    auto bytesPerLine = static_cast<uint32_t>(LoadField<int32_t>(storage, offsetof(LineState, bytesPerLine)));
    auto* lineBuffer = LoadField<uint8_t*>(storage, offsetof(LineState, lineBuffer));
    StopLinesFrom(lineBuffer);  // a line still out from this buffer is overdrawn
    size_t written = ConvertRunList(list, length / 4, firstIndex, lineBuffer, bytesPerLine + kLineBufferSlack);
    if (written < bytesPerLine) std::memset(lineBuffer + written, 0, bytesPerLine - written);
    return SendLine(context, lineBuffer, bytesPerLine);
}

int32_t HandleEnd(std::byte* storage) {
    LineState record = LoadRecord(storage);
    if (HoldsBuffers(storage, record)) {
        ReleaseHeld(storage, record);
    } else {
        // Whatever the bytes claimed, the record now says it holds nothing.
        record.lineBuffer = nullptr;
        record.assembly = RunAssembly{};
        record.holdMark = 0;
        StoreRecord(storage, record);
    }
    return 0;
}
