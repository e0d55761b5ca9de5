// Line processing: the filter's work on image data. MSG_BEGIN sizes and
// allocates the line buffer from the recorded width, every completed line is
// converted into it and sent downstream in pieces of at most
// OUTPUT_CHUNK_MAX bytes, and MSG_END releases what the image held.
#pragma once

#include <cstdint>

#include "convert/assembly.h"
#include "host/tav_host.h"

// The filter's per-instance record, inside the host's storage.
struct LineState {
    int32_t width;         // pixels, taken from the width attribute at MSG_BEGIN
    int32_t bytesPerLine;  // (width + 7) / 8
    uint8_t* lineBuffer;   // bytesPerLine + 4 bytes from AllocBuffer; null while none is held
    RunAssembly assembly;
};

// The storage the filter asks the host for: 48 bytes on the toolkit's own
// platform, the record's real size where wider references do not fit.
inline constexpr uint32_t INSTANCE_SIZE = sizeof(LineState) <= 48 ? 48 : sizeof(LineState);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(LineState) <= 48, "the record must fit the storage the host provides");
#endif

// The outcome of a MSG_DATA: 0 on success, an error number of the filter's
// own, or the output link's negative result, which must be told apart.
struct DataOutcome {
    int32_t errorNumber;  // 0 or ERR_OUT_OF_MEMORY
    int32_t linkResult;   // the output link's negative result, or 0
};

// Takes a MSG_DATA chunk that only joins the line being assembled, when
// that needs no call (see TryAppendPiece): the same effect as HandleData.
// False, with nothing done, when HandleData must take the chunk.
inline bool TryTakePiece(LineState& record, Word argument, Word data) {
    return record.lineBuffer != nullptr &&
           TryAppendPiece(record.assembly, reinterpret_cast<const uint8_t*>(data),
                          static_cast<uint32_t>(argument & 0xFFFFu));
}

int32_t HandleBegin(LineState& record);
DataOutcome HandleData(LineState& record, const FilterContext& context, Word argument, Word data);
int32_t HandleEnd(LineState& record);

// Sends `count` bytes from `address` through the output link, in pieces. The
// first negative result of the link ends the sending and is returned;
// otherwise the last link result, or 0 when no call was made.
int32_t SendLine(const FilterContext& context, const uint8_t* address, uint32_t count);
