// TavMain: the module's one export. The low 16 bits of a message choose the
// filter's part in it; unless that part ends the message with a result of
// its own, the message, possibly rewritten, goes on to DefaultProc, whose
// result is returned whatever its sign. The order of one image is:
//
//   MSG_GET_INSTANCE_SIZE -> MSG_INIT_ATTRIBUTES -> MSG_ATTRIBUTE_VALUE ...
//   -> MSG_BEGIN -> MSG_DATA per chunk ... -> MSG_END
//
// The dispatcher checks no order; each handler copes with any.
#include <cstring>

#include "convert/line_processing.h"
#include "filter/attributes.h"
#include "filter/module_handle.h"
#include "host/tav_host.h"
#include "host/tav_messages.h"

Word moduleHandle = 0;

namespace {

// The record's storage: any byte offset from the context, so only ever
// reached through memcpy (convert/line_processing.h).
std::byte* RecordOf(FilterContext* context) {
    return reinterpret_cast<std::byte*>(context) + context->instanceOffset;
}

uint16_t FilterIdOf(const FilterContext* context) {
    return context == nullptr ? 0 : context->filterId;
}

// Every message but MSG_DATA, each to its handler.
[[gnu::noinline]] int32_t TAV_API HandleMessage(FilterContext* context, uint32_t message, Word arg, Word data) {
    std::byte* record = context == nullptr ? nullptr : RecordOf(context);
    switch (MessageCode(message)) {
    case MSG_GET_INSTANCE_SIZE:
        return static_cast<int32_t>(INSTANCE_SIZE);
    case MSG_GET_MODULE_HANDLE:
        // The host's slot may lie at any address.
        if (data != 0) std::memcpy(reinterpret_cast<void*>(data), &moduleHandle, sizeof moduleHandle);
        return 0;
    case MSG_ATTRIBUTE_VALUE:
        HandleAttributeValue(context, message, arg, data);
        break;
    case MSG_INIT_ATTRIBUTES:
        HandleInitAttributes(context);
        break;
    case MSG_BEGIN: {
        // Without a record there is nowhere to keep a line buffer.
        int32_t errorNumber =
            record == nullptr ? ERR_OUT_OF_MEMORY : HandleBegin(record, CurrentAttributeValue(TAG_IMAGE_WIDTH));
        if (errorNumber != 0) return CompositeResult(errorNumber, FilterIdOf(context));
        break;
    }
    case MSG_END:
        if (record != nullptr) HandleEnd(record);
        break;
    default:
        break;
    }
    return DefaultProc(context, message, arg, data);
}

// The end of a MSG_DATA that the filter did not finish itself.
inline int32_t DataResult(FilterContext* context, uint32_t message, Word arg, Word data, DataOutcome outcome) {
    if (outcome.errorNumber != 0) return CompositeResult(outcome.errorNumber, context->filterId);
    if (outcome.linkEnded) return outcome.linkResult;
    return DefaultProc(context, message, arg, data);
}

// MSG_DATA with a whole line, and with any chunk that TavMain's own path
// does not take; each out of line, so that TavMain pays for the registers
// of neither. They take TavMain's calling convention, so that TavMain
// reaches them by a jump.
[[gnu::noinline]] int32_t TAV_API WholeLineMessage(FilterContext* context, uint32_t message, Word arg, Word data) {
    DataOutcome outcome = SendConvertedLine(RecordOf(context), *context, ChunkBytes(data), ChunkLength(arg),
                                            CurrentPhotometric());
    return DataResult(context, message, arg, data, outcome);
}

[[gnu::noinline]] int32_t TAV_API DataMessage(FilterContext* context, uint32_t message, Word arg, Word data) {
    std::byte* record = RecordOf(context);
    const uint8_t* chunk = ChunkBytes(data);
    uint32_t length = ChunkLength(arg);
    DataOutcome outcome{0, false, 0};
    switch (TakeChunk(record, chunk, length)) {
    case Taken::kPieceKept:
        break;
    case Taken::kWholeLine:
    case Taken::kCollectedLine:
        outcome = SendConvertedLine(record, *context, chunk, length, CurrentPhotometric());
        break;
    default:  // kOutOfMemory: the whole machine never answers kElsewhere
        outcome.errorNumber = ERR_OUT_OF_MEMORY;
        break;
    }
    return DataResult(context, message, arg, data, outcome);
}

}  // namespace

// The 32-bit Windows build expects a caller that aligns the stack to 4
// bytes only, and realigns it where the code needs more (CMakeLists.txt).
extern "C" TAV_EXPORT int32_t TAV_API TavMain(FilterContext* context, uint32_t message, Word arg, Word data) {
    if (MessageCode(message) != MSG_DATA) return HandleMessage(context, message, arg, data);
    // MSG_DATA, the message of every chunk of every line, is taken apart
    // from the other handlers, so that it pays for no registers and no
    // tests but its own; the pieces of a line in pieces are taken here,
    // where the message makes no call but its last.
    if (context == nullptr) return CompositeResult(ERR_OUT_OF_MEMORY, 0);  // no record: no line buffer
    std::byte* record = RecordOf(context);
    if (!HoldsBuffersAt(record)) return CompositeResult(ERR_OUT_OF_MEMORY, context->filterId);
    const uint8_t* chunk = ChunkBytes(data);
    uint32_t length = ChunkLength(arg);
    switch (TakeChunk<true>(record, chunk, length)) {
    case Taken::kWholeLine:
        return WholeLineMessage(context, message, arg, data);
    case Taken::kPieceKept:
        return DefaultProc(context, message, arg, data);
    default:
        return DataMessage(context, message, arg, data);
    }
}
