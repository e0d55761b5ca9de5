// Fuzzes the module as a host drives it: the input is decoded into a sequence
// of messages to the loaded module's TavMain, over up to four contexts that
// share the module and a null context, with allocation failures, allocation
// caps and output-link failures planned in between. The hosts are every
// host the protocol allows: records at any offset in storage that holds
// anything, records copied over one another, and links that call back into
// the module (which the protocol forbids) for their own context or another. A model of what each
// message must do (results, what reaches DefaultProc and the links, what is
// allocated and released, the bytes of every line against the pixel model)
// checks every call; after the sequence every context gets MSG_END and
// nothing of the filter's may still be held.
//
// The attribute table is module-wide and outlives an input, so each input
// starts by setting every value it relies on; everything else is fresh per
// input, which keeps a crash input replayable on its own.
//
// Input: a header, then operations until the input runs out.
//   header      pipeline count, then per pipeline its filterId (2 bytes),
//               which of its links have handle 0 (1 byte), the record's offset
//               past the context (1 byte, mod 64) and the storage's fill (1
//               byte, mod 4: zeros, 0xCD, a byte that follows, noise from a
//               32-bit seed that follows); the initial width, photometric
//               interpretation and compression; DefaultProc's result
//   operation   one byte: low 4 bits the kind (see RunOperation), high 4 bits
//               the target pipeline, 15 meaning the null context; then the
//               kind's own bytes
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dfltn/tavdfltn_controls.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_list_builder.h"
#include "host/tav_messages.h"
#include "testhost/test_host.h"
#include "tests/support/pixel_model.h"

namespace {

constexpr size_t kMaxPipelines = 4;
constexpr size_t kMaxOperations = 4096;
constexpr uint32_t kNullTarget = 15;

// Allocation caps: the first holds for every input until one chooses
// another, and keeps widths from making the fuzzer spend its time on
// huge buffers; the others fail the line buffer or the run buffers early.
constexpr uint64_t kAllocationCaps[] = {uint64_t{1} << 17, uint64_t{1} << 16, 32004, 32003, 36, 4};

// What the filter declares at MSG_INIT_ATTRIBUTES, in order.
struct Declared {
    uint16_t tag;
    int32_t value;
};
constexpr Declared kDeclared[] = {{TAG_IMAGE_WIDTH, 2560}, {TAG_PHOTOMETRIC, 0}, {TAG_COMPRESSION, 1}};

// A message a link sends back into the module, before it answers, at its
// countdown-th call from now (0: never).
struct Reentrant {
    enum Kind : uint8_t { END, BEGIN, LINE, PIECE, VALUE };
    uint32_t countdown = 0;
    Kind kind = END;
    size_t target = 0;  // pipeline index; kNullTarget for the null context
    std::vector<uint8_t> chunk;  // LINE, PIECE
    uint16_t tag = 0;            // VALUE
    int32_t value = 0;
};

// The harness's picture of one filter instance: what it must hold, what its
// assembly has collected, and how its output link answers.
struct Pipeline {
    std::unique_ptr<FilterInstance> instance;
    int index = 0;
    // The pipeline whose record last wrote the bytes in this one's storage,
    // or -1 for the host's fill. A host must not put a record's own bytes
    // back at its address, where their mark still holds.
    int origin = -1;
    uint16_t filterId = 0;
    uint8_t* lineBuffer = nullptr;  // from AllocBuffer at the last good MSG_BEGIN
    uint32_t bytesPerLine = 0;
    std::vector<void*> blocks;  // from AllocBlock, not yet released
    bool pending = false;       // earlier chunks of a line wait for its final one
    std::vector<uint8_t> collected;
    uint32_t failCountdown = 0;  // the output link fails the nth piece from now; 0: never
    int32_t failValue = -1;
    int32_t successValue = 0;
    Reentrant outputReentry;  // what the output link sends back into the module
    Reentrant reportReentry;  // and the report link

    FilterContext* Context() { return instance->Context(); }
};

enum Link : Word { CONTROL_LINK = 1, REPORT_LINK = 2, OUTPUT_LINK = 3 };

Word HandleOf(const Pipeline& pipeline, Link link) { return reinterpret_cast<Word>(&pipeline) + link; }

struct ServiceCall {
    TavService service;
    uint32_t size;
    void* pointer;
};

struct LinkMessage {
    Word handle;
    uint32_t message;
    Word arg;
    Word data;

    bool operator==(const LinkMessage&) const = default;
};

struct DefaultCall {
    FilterContext* context;
    uint32_t message;
    Word arg;
    Word data;
};

struct Piece {
    Word address;
    Word length;
    std::vector<uint8_t> bytes;
    int32_t answer;  // what the output link answered
};

// A MSG_DATA as the model follows it. It is settled (the model's picture
// of the assembly brought up to date, the line expected) once the module has
// done all but the sending: before a link calls back into the module, or
// after the call.
struct DataCall {
    DataCall(Pipeline* target, const std::vector<uint8_t>& bytes) : pipeline(target), chunk(bytes) {}
    Pipeline* pipeline;
    const std::vector<uint8_t>& chunk;
    bool settled = false;
    bool noImage = false;
    bool allocationFailed = false;
    bool complete = false;
    uint8_t* lineBuffer = nullptr;
    uint32_t bytesPerLine = 0;
    std::vector<uint8_t> expected;
    size_t stoppedAt = SIZE_MAX;  // the piece during which a link overdrew the line's buffer
};

// A value message: the model records it when the module has, before the
// report link is called.
struct ValueCall {
    uint16_t tag;
    int32_t value;
};

// What the call in progress did. A link that calls back into the module
// starts a call of its own: the outer one's state waits meanwhile.
struct CallState {
    Pipeline* current = nullptr;
    std::vector<ServiceCall> services;
    std::vector<LinkMessage> controlCalls;
    std::vector<LinkMessage> reportCalls;
    std::vector<Piece> pieces;
    bool linkFailed = false;
    size_t failedPiece = 0;
    std::vector<DefaultCall> defaults;
    DataCall* data = nullptr;    // the MSG_DATA being served, if it is one
    ValueCall* value = nullptr;  // the value message being served, if it is one
};

struct Harness {
    LoadedModule module;
    Word moduleHandle = 0;
    int32_t instanceSize = 0;

    std::vector<std::unique_ptr<Pipeline>> pipelines;
    // The values the module's attribute table holds.
    int32_t width = 0;
    int32_t photometric = 0;
    int32_t compression = 0;
    int32_t defaultResult = 0;
    bool trace = false;  // TAV_FUZZ_TRACE set: every call is shown on stderr

    CallState call;
    int depth = 0;  // calls from inside links, now
    // Line buffers released, replaced or drawn anew, in order: a line being
    // sent from one of them stops.
    std::vector<uint8_t*> overdrawn;
};

Harness harness;

FilterContext* ContextOf(Pipeline* pipeline) { return pipeline == nullptr ? nullptr : pipeline->Context(); }

Word AsWord(int32_t value) { return static_cast<Word>(static_cast<uint32_t>(value)); }

int32_t OutOfMemory(const Pipeline* pipeline) {
    return CompositeResult(ERR_OUT_OF_MEMORY, pipeline == nullptr ? 0 : pipeline->filterId);
}

int32_t TAV_API ControlLink(Word handle, uint32_t message, Word arg, Word data) {
    harness.call.controlCalls.push_back({handle, message, arg, data});
    return -1;  // ignored by the filter
}

void SendBack(Reentrant& reentrant);
void Data(Pipeline* pipeline, uint32_t message, Word argumentHigh, const std::vector<uint8_t>& chunk,
          bool nullWhenEmpty = false);
void SettleValue(const ValueCall& value);
void Settle(DataCall& line);
void StopIfOverdrawn(DataCall& line, size_t piece, size_t first);

int32_t TAV_API ReportLink(Word handle, uint32_t message, Word arg, Word data) {
    harness.call.reportCalls.push_back({handle, message, arg, data});
    Pipeline* pipeline = harness.call.current;
    if (pipeline != nullptr && harness.call.value != nullptr && pipeline->reportReentry.countdown != 0 &&
        --pipeline->reportReentry.countdown == 0) {
        SettleValue(*harness.call.value);  // the module recorded the value before it reported it
        SendBack(pipeline->reportReentry);
    }
    return -1;  // ignored by the filter
}

// Every piece must lie inside the first bytesPerLine bytes of the line
// buffer; that is checked before a byte of it is read.
int32_t TAV_API OutputLink(Word handle, uint32_t message, Word arg, Word data) {
    Pipeline* pipeline = harness.call.current;
    FUZZ_CHECK(pipeline != nullptr);
    FUZZ_CHECK(handle == pipeline->Context()->outputHandle && handle != 0);
    FUZZ_CHECK(message == MSG_DATA);
    FUZZ_CHECK(pipeline->lineBuffer != nullptr);
    FUZZ_CHECK(arg >= 1 && arg <= OUTPUT_CHUNK_MAX);
    Word start = reinterpret_cast<Word>(pipeline->lineBuffer);
    FUZZ_CHECK(data >= start && data - start <= pipeline->bytesPerLine);
    FUZZ_CHECK(arg <= pipeline->bytesPerLine - (data - start));
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    int32_t answer = pipeline->successValue;
    if (pipeline->failCountdown != 0 && --pipeline->failCountdown == 0) {
        harness.call.linkFailed = true;
        harness.call.failedPiece = harness.call.pieces.size();
        answer = pipeline->failValue;
    }
    harness.call.pieces.push_back({data, arg, std::vector<uint8_t>(bytes, bytes + arg), answer});
    if (pipeline->outputReentry.countdown != 0 && --pipeline->outputReentry.countdown == 0) {
        DataCall* line = harness.call.data;
        FUZZ_CHECK(line != nullptr);
        if (!line->settled) Settle(*line);
        size_t piece = harness.call.pieces.size() - 1;
        size_t before = harness.overdrawn.size();
        SendBack(pipeline->outputReentry);
        StopIfOverdrawn(*line, piece, before);
    }
    return answer;
}

void ObserveService(void*, TavService service, uint32_t size, void* pointer) {
    harness.call.services.push_back({service, size, pointer});
}

int32_t RecordDefault(void*, FilterContext* context, uint32_t message, Word arg, Word data) {
    harness.call.defaults.push_back({context, message, arg, data});
    return harness.defaultResult;
}

void Trace(const Pipeline* pipeline, uint32_t message, Word arg, Word data, int32_t result) {
    int index = -1;
    for (size_t i = 0; i < harness.pipelines.size(); ++i) {
        if (harness.pipelines[i].get() == pipeline) index = static_cast<int>(i);
    }
    std::fprintf(stderr, "context %d: message %u (%#x) arg %#llx data %#llx -> %d (%#x)\n", index,
                 MessageCode(message), message, static_cast<unsigned long long>(arg),
                 static_cast<unsigned long long>(data), result, static_cast<uint32_t>(result));
    for (const ServiceCall& call : harness.call.services) {
        std::fprintf(stderr, "    service %d size %u -> %p\n", call.service, call.size, call.pointer);
    }
    for (const Piece& piece : harness.call.pieces) {
        std::fprintf(stderr, "    piece of %llu bytes\n", static_cast<unsigned long long>(piece.length));
    }
    std::fprintf(stderr, "    %zu control, %zu report calls; %s\n", harness.call.controlCalls.size(),
                 harness.call.reportCalls.size(), harness.call.defaults.empty() ? "ended here" : "passed on");
}

int32_t Deliver(Pipeline* pipeline, uint32_t message, Word arg, Word data, DataCall* line = nullptr,
                ValueCall* value = nullptr) {
    harness.call = CallState{};
    harness.call.current = pipeline;
    harness.call.data = line;
    harness.call.value = value;
    // The host's record is only read.
    FilterContext before{};
    if (pipeline != nullptr) std::memcpy(&before, pipeline->Context(), sizeof before);
    int32_t result = harness.module.tavMain(ContextOf(pipeline), message, arg, data);
    harness.call.current = nullptr;
    if (harness.trace) Trace(pipeline, message, arg, data, result);
    FUZZ_CHECK(TavDfltnMisuses() == 0);
    FUZZ_CHECK(pipeline == nullptr || std::memcmp(&before, pipeline->Context(), sizeof before) == 0);
    return result;
}

// The message went on to DefaultProc once, as given, and its result came back.
void ExpectPassedOn(Pipeline* pipeline, int32_t result, uint32_t message, Word arg, Word data) {
    FUZZ_CHECK(harness.call.defaults.size() == 1);
    const DefaultCall& call = harness.call.defaults[0];
    FUZZ_CHECK(call.context == ContextOf(pipeline));
    FUZZ_CHECK(call.message == message);
    FUZZ_CHECK(call.arg == arg);
    FUZZ_CHECK(call.data == data);
    FUZZ_CHECK(result == harness.defaultResult);
}

void ExpectEndedHere() { FUZZ_CHECK(harness.call.defaults.empty()); }

void ExpectNoServices() { FUZZ_CHECK(harness.call.services.empty()); }

void ExpectNoLinks() {
    FUZZ_CHECK(harness.call.controlCalls.empty());
    FUZZ_CHECK(harness.call.reportCalls.empty());
    FUZZ_CHECK(harness.call.pieces.empty());
}

// The releases of the call were exactly what the pipeline held, each through
// its own family's service.
void ExpectReleasedAll(const Pipeline& pipeline, const std::vector<void*>& freedBuffers,
                       std::vector<void*> freedBlocks) {
    std::vector<void*> heldBuffers;
    if (pipeline.lineBuffer != nullptr) heldBuffers.push_back(pipeline.lineBuffer);
    FUZZ_CHECK(freedBuffers == heldBuffers);
    std::vector<void*> heldBlocks = pipeline.blocks;
    std::sort(heldBlocks.begin(), heldBlocks.end());
    std::sort(freedBlocks.begin(), freedBlocks.end());
    FUZZ_CHECK(freedBlocks == heldBlocks);
}

void Forget(Pipeline& pipeline) {
    pipeline.lineBuffer = nullptr;
    pipeline.blocks.clear();
    pipeline.pending = false;
    pipeline.collected.clear();
}

void Begin(Pipeline* pipeline, uint32_t message, Word arg, Word data) {
    int32_t result = Deliver(pipeline, message, arg, data);
    if (pipeline != nullptr) pipeline->origin = pipeline->index;
    ExpectNoLinks();
    if (pipeline == nullptr) {
        FUZZ_CHECK(result == OutOfMemory(pipeline));
        ExpectEndedHere();
        ExpectNoServices();
        return;
    }
    // What an earlier MSG_BEGIN left is released before the new buffer is asked for.
    std::vector<void*> freedBuffers;
    std::vector<void*> freedBlocks;
    size_t allocations = 0;
    void* buffer = nullptr;
    uint32_t asked = 0;
    for (const ServiceCall& call : harness.call.services) {
        switch (call.service) {
        case TAV_SERVICE_FREE_BUFFER:
            FUZZ_CHECK(allocations == 0);
            freedBuffers.push_back(call.pointer);
            break;
        case TAV_SERVICE_FREE_BLOCK:
            FUZZ_CHECK(allocations == 0);
            if (call.pointer != nullptr) freedBlocks.push_back(call.pointer);
            break;
        case TAV_SERVICE_ALLOC_BUFFER:
            ++allocations;
            buffer = call.pointer;
            asked = call.size;
            break;
        default:
            FUZZ_CHECK(call.service != TAV_SERVICE_ALLOC_BLOCK);
        }
    }
    ExpectReleasedAll(*pipeline, freedBuffers, freedBlocks);
    if (pipeline->lineBuffer != nullptr) harness.overdrawn.push_back(pipeline->lineBuffer);
    if (pipeline->lineBuffer != nullptr || !pipeline->blocks.empty()) Forget(*pipeline);

    int64_t width = std::max(harness.width, 0);
    uint32_t bytesPerLine = static_cast<uint32_t>((width + 7) / 8);
    FUZZ_CHECK(allocations == 1);
    FUZZ_CHECK(asked == bytesPerLine + 4);
    pipeline->bytesPerLine = bytesPerLine;
    if (buffer == nullptr) {
        FUZZ_CHECK(result == OutOfMemory(pipeline));
        ExpectEndedHere();
        return;
    }
    pipeline->lineBuffer = static_cast<uint8_t*>(buffer);
    pipeline->pending = false;
    pipeline->collected.clear();
    ExpectPassedOn(pipeline, result, message, arg, data);
}

void End(Pipeline* pipeline, uint32_t message, Word arg, Word data) {
    int32_t result = Deliver(pipeline, message, arg, data);
    if (pipeline != nullptr) pipeline->origin = pipeline->index;
    ExpectNoLinks();
    if (pipeline == nullptr) {
        ExpectNoServices();
    } else {
        std::vector<void*> freedBuffers;
        std::vector<void*> freedBlocks;
        for (const ServiceCall& call : harness.call.services) {
            FUZZ_CHECK(call.service == TAV_SERVICE_FREE_BUFFER || call.service == TAV_SERVICE_FREE_BLOCK);
            if (call.service == TAV_SERVICE_FREE_BUFFER) freedBuffers.push_back(call.pointer);
            if (call.service == TAV_SERVICE_FREE_BLOCK && call.pointer != nullptr) {
                freedBlocks.push_back(call.pointer);
            }
        }
        ExpectReleasedAll(*pipeline, freedBuffers, freedBlocks);
        if (pipeline->lineBuffer != nullptr) harness.overdrawn.push_back(pipeline->lineBuffer);
        Forget(*pipeline);
    }
    ExpectPassedOn(pipeline, result, message, arg, data);
}

// Sets pixels [from, to) of a packed line.
void SetPixels(std::vector<uint8_t>& line, size_t from, size_t to) {
    for (; from < to && from % 8 != 0; ++from) line[from / 8] |= static_cast<uint8_t>(0x80u >> from % 8);
    if (to - from >= 8) {
        std::memset(line.data() + from / 8, 0xFF, (to - from) / 8);
        from += (to - from) / 8 * 8;
    }
    for (; from < to; ++from) line[from / 8] |= static_cast<uint8_t>(0x80u >> from % 8);
}

// The line as it must reach the output: the transitions as the pixel model
// reads them from the list, into a buffer of bytesPerLine + 4 bytes, the
// runs between them drawn in turn from colour 1 on, every other pixel 0 and
// the first bytesPerLine bytes sent. Run by run rather than pixel by pixel,
// so that wide lines cost the fuzzer little.
std::vector<uint8_t> ExpectedLine(const std::vector<uint8_t>& runList, uint32_t bytesPerLine) {
    size_t capacity = size_t{bytesPerLine} + 4;
    size_t firstIndex = harness.photometric == 1 ? 0 : 1;
    std::vector<int32_t> transitions = ModelTransitions(runList.data(), runList.size() / 4, firstIndex, capacity);
    std::vector<uint8_t> line(capacity, 0);
    for (size_t i = 0; i + 1 < transitions.size(); i += 2) {
        SetPixels(line, static_cast<size_t>(transitions[i]), static_cast<size_t>(transitions[i + 1]));
    }
    line.resize(bytesPerLine);
    return line;
}

bool IsFinalChunk(const std::vector<uint8_t>& chunk) {
    if (chunk.size() < 4) return false;
    int32_t last;
    std::memcpy(&last, chunk.data() + chunk.size() - 4, sizeof last);
    return last == -1;
}

// Brings the model of a MSG_DATA's pipeline up to date from the services
// the call used (all of them come before its first piece).
void Settle(DataCall& line) {
    line.settled = true;
    Pipeline* pipeline = line.pipeline;
    if (pipeline == nullptr || pipeline->lineBuffer == nullptr) {
        line.noImage = true;
        return;
    }
    size_t allocations = 0;
    bool allocationFailed = false;
    void* grown = nullptr;
    std::vector<void*> freedBlocks;
    for (const ServiceCall& call : harness.call.services) {
        FUZZ_CHECK(call.service == TAV_SERVICE_ALLOC_BLOCK || call.service == TAV_SERVICE_FREE_BLOCK);
        if (call.service == TAV_SERVICE_ALLOC_BLOCK) {
            ++allocations;
            if (call.pointer == nullptr) allocationFailed = true;
            grown = call.pointer;
        } else if (call.pointer != nullptr) {
            freedBlocks.push_back(call.pointer);
        }
    }
    FUZZ_CHECK(allocations <= 1);
    for (void* freed : freedBlocks) {
        auto held = std::find(pipeline->blocks.begin(), pipeline->blocks.end(), freed);
        FUZZ_CHECK(held != pipeline->blocks.end());
        pipeline->blocks.erase(held);
    }
    if (grown != nullptr) {
        FUZZ_CHECK(std::find(pipeline->blocks.begin(), pipeline->blocks.end(), grown) == pipeline->blocks.end());
        pipeline->blocks.push_back(grown);
    }

    bool final = IsFinalChunk(line.chunk);
    std::vector<uint8_t> list;
    if (!pipeline->pending && final) {
        // A whole line is converted where it lies.
        ExpectNoServices();
        list = line.chunk;
        line.complete = true;
    } else if (allocationFailed) {
        // The chunk is dropped and the assembly stays as it was.
        FUZZ_CHECK(freedBlocks.empty());
        line.allocationFailed = true;
        return;
    } else {
        pipeline->collected.insert(pipeline->collected.end(), line.chunk.begin(), line.chunk.end());
        pipeline->pending = !final;
        if (final) {
            list.swap(pipeline->collected);
            line.complete = true;
        }
    }
    if (line.complete) {
        line.lineBuffer = pipeline->lineBuffer;
        line.bytesPerLine = pipeline->bytesPerLine;
        line.expected = ExpectedLine(list, line.bytesPerLine);
        harness.overdrawn.push_back(pipeline->lineBuffer);
    }
}

// A line whose buffer a link released, replaced or drew anew (in the
// overdrawn entries from `first` on) stops at the piece it was on.
void StopIfOverdrawn(DataCall& line, size_t piece, size_t first) {
    for (size_t i = first; i < harness.overdrawn.size(); ++i) {
        if (harness.overdrawn[i] == line.lineBuffer && line.stoppedAt == SIZE_MAX) line.stoppedAt = piece;
    }
}

void Data(Pipeline* pipeline, uint32_t message, Word argumentHigh, const std::vector<uint8_t>& chunk,
          bool nullWhenEmpty) {
    // The chunk in a heap block of exactly its length, freed once the call
    // returns: a read past it, or of it later, is a finding. An empty chunk
    // may come without an address at all.
    uint32_t length = static_cast<uint32_t>(chunk.size());
    std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
    if (length != 0) std::memcpy(block.get(), chunk.data(), length);
    Word arg = (argumentHigh << 16) | length;
    Word data = length == 0 && nullWhenEmpty ? 0 : reinterpret_cast<Word>(block.get());
    DataCall line(pipeline, chunk);
    if (pipeline != nullptr && pipeline->lineBuffer != nullptr) pipeline->origin = pipeline->index;
    int32_t result = Deliver(pipeline, message, arg, data, &line);
    FUZZ_CHECK(length == 0 || std::memcmp(block.get(), chunk.data(), length) == 0);  // only read
    block.reset();
    FUZZ_CHECK(harness.call.controlCalls.empty() && harness.call.reportCalls.empty());
    if (!line.settled) Settle(line);

    if (line.noImage) {
        // No image begun: nothing changes and nothing goes on.
        FUZZ_CHECK(result == OutOfMemory(pipeline));
        ExpectEndedHere();
        ExpectNoServices();
        FUZZ_CHECK(harness.call.pieces.empty());
        return;
    }
    if (line.allocationFailed) {
        FUZZ_CHECK(result == OutOfMemory(pipeline));
        ExpectEndedHere();
        FUZZ_CHECK(harness.call.pieces.empty());
        return;
    }
    if (!line.complete || pipeline->Context()->outputHandle == 0) {
        FUZZ_CHECK(harness.call.pieces.empty());
        ExpectPassedOn(pipeline, result, message, arg, data);
        return;
    }
    uint32_t bytesPerLine = line.bytesPerLine;
    size_t pieceCount = (size_t{bytesPerLine} + OUTPUT_CHUNK_MAX - 1) / OUTPUT_CHUNK_MAX;
    const std::vector<Piece>& pieces = harness.call.pieces;
    size_t failedAt = harness.call.linkFailed ? harness.call.failedPiece : SIZE_MAX;
    size_t endedAt = std::min(failedAt, line.stoppedAt);
    if (endedAt != SIZE_MAX) {
        // The failing or stopped piece is the last one sent, and its result
        // comes back as it was.
        FUZZ_CHECK(endedAt + 1 == pieces.size());
        FUZZ_CHECK(result == pieces[endedAt].answer);
        ExpectEndedHere();
    } else {
        FUZZ_CHECK(pieces.size() == pieceCount);
        ExpectPassedOn(pipeline, result, message, arg, data);
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        size_t offset = i * OUTPUT_CHUNK_MAX;
        FUZZ_CHECK(piece.address == reinterpret_cast<Word>(line.lineBuffer) + offset);
        FUZZ_CHECK(piece.length == std::min<size_t>(OUTPUT_CHUNK_MAX, bytesPerLine - offset));
        FUZZ_CHECK(std::memcmp(piece.bytes.data(), line.expected.data() + offset, piece.bytes.size()) == 0);
    }
}

void SettleValue(const ValueCall& value) {
    if (value.tag == TAG_IMAGE_WIDTH) harness.width = value.value;
    if (value.tag == TAG_PHOTOMETRIC) harness.photometric = value.value;
    if (value.tag == TAG_COMPRESSION) harness.compression = value.value;
}

void Value(Pipeline* pipeline, uint32_t message, Word arg, Word data) {
    uint16_t tag = static_cast<uint16_t>(arg & 0xFFFFu);
    ValueCall value{tag, static_cast<int32_t>(static_cast<uint32_t>(data))};
    int32_t result = Deliver(pipeline, message, arg, data, nullptr, &value);
    ExpectNoServices();
    FUZZ_CHECK(harness.call.controlCalls.empty() && harness.call.pieces.empty());
    // Again: a value the report link sent meanwhile does not stand.
    SettleValue(value);
    bool substituted = tag == TAG_PHOTOMETRIC || tag == TAG_COMPRESSION;
    if (substituted && pipeline != nullptr && pipeline->Context()->reportHandle != 0) {
        FUZZ_CHECK(harness.call.reportCalls.size() == 1);
        FUZZ_CHECK((harness.call.reportCalls[0] == LinkMessage{pipeline->Context()->reportHandle, message, arg, data}));
    } else {
        FUZZ_CHECK(harness.call.reportCalls.empty());
    }
    if (substituted) {
        Word own = AsWord(tag == TAG_PHOTOMETRIC ? 0 : 1);
        ExpectPassedOn(pipeline, result, message | MSG_FLAG_SUBSTITUTED, arg, own);
    } else {
        ExpectPassedOn(pipeline, result, message, arg, data);
    }
}

void Init(Pipeline* pipeline, uint32_t message, Word arg, Word data) {
    int32_t result = Deliver(pipeline, message, arg, data);
    ExpectNoServices();
    FUZZ_CHECK(harness.call.reportCalls.empty() && harness.call.pieces.empty());
    if (pipeline == nullptr) {
        FUZZ_CHECK(harness.call.controlCalls.empty());
    } else {
        Word handle = pipeline->Context()->controlHandle;
        std::vector<LinkMessage> expected;
        for (const Declared& declared : kDeclared) {
            expected.push_back({handle, MSG_DECLARE_ATTRIBUTE, 1, (Word{TIFF_TYPE_LONG} << 16) | declared.tag});
            expected.push_back({handle, MSG_ATTRIBUTE_VALUE, declared.tag, AsWord(declared.value)});
        }
        FUZZ_CHECK(harness.call.controlCalls == expected);
    }
    ExpectPassedOn(pipeline, result, message, arg, data);
}

void InstanceSizeQuery(Pipeline* pipeline, uint32_t message, Word arg, Word data) {
    int32_t result = Deliver(pipeline, message, arg, data);
    FUZZ_CHECK(result == harness.instanceSize);
    ExpectEndedHere();
    ExpectNoServices();
    ExpectNoLinks();
}

void ModuleHandleQuery(Pipeline* pipeline, uint32_t message, Word arg, bool withSlot) {
    Word slot = ~Word{0};
    int32_t result = Deliver(pipeline, message, arg, withSlot ? reinterpret_cast<Word>(&slot) : 0);
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(slot == (withSlot ? harness.moduleHandle : ~Word{0}));
    ExpectEndedHere();
    ExpectNoServices();
    ExpectNoLinks();
}

// A message the filter has no part in goes on untouched.
void Other(Pipeline* pipeline, uint32_t message, Word arg, Word data) {
    int32_t result = Deliver(pipeline, message, arg, data);
    ExpectNoServices();
    ExpectNoLinks();
    ExpectPassedOn(pipeline, result, message, arg, data);
}

// Sends a link's message back into the module, as a call of its own: the
// outer call's record waits meanwhile.
void SendBack(Reentrant& reentrant) {
    if (harness.depth >= 3) return;
    Pipeline* target = reentrant.target == kNullTarget
                           ? nullptr
                           : harness.pipelines[reentrant.target % harness.pipelines.size()].get();
    CallState outer = std::move(harness.call);
    ++harness.depth;
    switch (reentrant.kind) {
    case Reentrant::END:
        End(target, MSG_END, 0, 0);
        break;
    case Reentrant::BEGIN:
        Begin(target, MSG_BEGIN, 0, 0);
        break;
    case Reentrant::LINE:
    case Reentrant::PIECE:
        Data(target, MSG_DATA, 0, reentrant.chunk);
        break;
    case Reentrant::VALUE:
        Value(target, MSG_ATTRIBUTE_VALUE, reentrant.tag, AsWord(reentrant.value));
        break;
    }
    --harness.depth;
    harness.call = std::move(outer);
}

int32_t ReadWidth(FuzzInput& input) {
    static constexpr int32_t kWidths[] = {
        0,      1,      7,      8,      9,      10,      16,      20,      31,        32,       33,
        63,     64,     65,     100,    1728,   2560,    255999,  256000,  256001,    256008,   512001,
        1048544, 1048545, -1,   -7,     -8,     -15,     -16,     INT32_MIN, INT32_MAX,
    };
    uint8_t choice = input.Byte();
    if (choice < std::size(kWidths)) return kWidths[choice];
    if (choice < 192) return choice;
    if (choice < 240) return input.U16();
    if (choice < 248) return run_list_builder::Anchor(input);
    return static_cast<int32_t>(input.U32());
}

int32_t ReadValue(FuzzInput& input) {
    static constexpr int32_t kValues[] = {0, 1, 2, 3, 4, 5, 32773, -1, INT32_MIN, INT32_MAX, 0x10001};
    uint8_t choice = input.Byte();
    if (choice < 200) return kValues[choice % std::size(kValues)];
    return static_cast<int32_t>(input.U32());
}

int32_t ReadResult(FuzzInput& input) {
    static constexpr int32_t kResults[] = {
        0, 1, -1, 48, 72, INT32_MIN, INT32_MAX, CompositeResult(ERR_OUT_OF_MEMORY, 0),
        CompositeResult(ERR_OUT_OF_MEMORY, 7), ERR_OUT_OF_MEMORY,
    };
    uint8_t choice = input.Byte();
    if (choice < 200) return kResults[choice % std::size(kResults)];
    return static_cast<int32_t>(input.U32());
}

// A run list that ends with the terminator, of ramps, repeats, falls and
// positions near the numeric edges (fuzz/run_list_builder.h), cut short
// where it would not fit in one chunk.
std::vector<uint8_t> ReadRunList(FuzzInput& input) {
    constexpr size_t kMostElements = 0xFFFF / 4;
    std::vector<int32_t> elements = run_list_builder::BuildPositions(input);
    if (elements.size() >= kMostElements) elements.resize(kMostElements - 1);
    elements.push_back(-1);
    return RunListBytes(elements);
}

// A chunk of any length up to 65535 bytes, from the input and, where that
// runs short, padded with zeros or with terminator bytes; flags: 1 upper
// bits in the argument, 2 pad with terminator bytes, 4 an empty chunk
// without an address.
void RawChunk(Pipeline* pipeline, uint32_t message, FuzzInput& input) {
    uint16_t length = input.U16();
    uint8_t flags = input.Byte();
    Word argumentHigh = (flags & 1u) != 0 ? Word{input.U32()} : 0;
    size_t taken;
    const uint8_t* bytes = input.Take(length, taken);
    std::vector<uint8_t> chunk(bytes, bytes + taken);
    chunk.resize(length, (flags & 2u) != 0 ? 0xFF : 0x00);
    Data(pipeline, message, argumentHigh, chunk, (flags & 4u) != 0);
}

// One line's run list in up to five chunks, cut anywhere.
void SplitLine(Pipeline* pipeline, FuzzInput& input) {
    std::vector<uint8_t> list = ReadRunList(input);
    size_t cutCount = 1 + input.Byte() % 4u;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i) cuts.push_back(input.U16() % (list.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(list.size());
    size_t from = 0;
    for (size_t cut : cuts) {
        Data(pipeline, MSG_DATA, 0, std::vector<uint8_t>(list.begin() + from, list.begin() + cut));
        from = cut;
    }
}

// Any message number: one of the filter's with arbitrary upper bits, or
// anything; its arguments are built as the message needs them.
void RawMessage(Pipeline* pipeline, FuzzInput& input) {
    static constexpr uint32_t kCodes[] = {
        MSG_BEGIN,           MSG_END,           MSG_DATA, MSG_ATTRIBUTE_VALUE, MSG_INIT_ATTRIBUTES,
        MSG_GET_INSTANCE_SIZE, MSG_GET_MODULE_HANDLE, MSG_DECLARE_ATTRIBUTE,
    };
    uint8_t choice = input.Byte();
    uint32_t message = choice < 128 ? kCodes[choice % std::size(kCodes)] | uint32_t{input.U16()} << 16
                                    : input.U32();
    switch (MessageCode(message)) {
    case MSG_BEGIN:
        Begin(pipeline, message, input.U32(), input.U32());
        break;
    case MSG_END:
        End(pipeline, message, input.U32(), input.U32());
        break;
    case MSG_DATA:
        RawChunk(pipeline, message, input);
        break;
    case MSG_ATTRIBUTE_VALUE:
        Value(pipeline, message, input.U32(), input.U32());
        break;
    case MSG_INIT_ATTRIBUTES:
        Init(pipeline, message, input.U32(), input.U32());
        break;
    case MSG_GET_INSTANCE_SIZE:
        InstanceSizeQuery(pipeline, message, input.U32(), input.U32());
        break;
    case MSG_GET_MODULE_HANDLE:
        ModuleHandleQuery(pipeline, message, input.U32(), (input.Byte() & 1u) != 0);
        break;
    default:
        Other(pipeline, message, input.U32(), input.U32());
    }
}

// What a link sends back into the module: the link's count of calls before
// it does (0: never), the message and its target (the same pipeline, another
// or the null context), and what the message carries.
Reentrant ReadReentrant(FuzzInput& input, size_t self) {
    static constexpr uint16_t kTags[] = {TAG_PHOTOMETRIC, TAG_IMAGE_WIDTH, TAG_COMPRESSION};
    Reentrant reentrant;
    reentrant.countdown = input.Byte() % 4u;
    uint8_t how = input.Byte();
    reentrant.kind = static_cast<Reentrant::Kind>(how % 5u);
    reentrant.target = (how & 8u) == 0 ? self : how >> 4;
    switch (reentrant.kind) {
    case Reentrant::LINE:
        reentrant.chunk = ReadRunList(input);
        break;
    case Reentrant::PIECE:
        reentrant.chunk = ReadRunList(input);
        reentrant.chunk.resize(reentrant.chunk.size() - 4);  // without its terminator
        break;
    case Reentrant::VALUE:
        reentrant.tag = kTags[input.Byte() % std::size(kTags)];
        reentrant.value = reentrant.tag == TAG_IMAGE_WIDTH ? ReadWidth(input) : ReadValue(input);
        break;
    default:
        break;
    }
    return reentrant;
}

// A host that copies one record's bytes over another's storage, as a debug
// heap or a careless host may leave them: only over a record that holds
// nothing, which must then still hold nothing, and never back where the
// bytes came from.
void CopyRecord(Pipeline& from, Pipeline& to) {
    if (&from == &to || to.lineBuffer != nullptr || !to.blocks.empty() || from.origin == to.index) return;
    std::memcpy(to.instance->InstanceStorage(), from.instance->InstanceStorage(), to.instance->InstanceSize());
    to.origin = from.origin;
}

void SetLinkHandles(Pipeline& pipeline, uint8_t withoutHandle) {
    FilterContext* context = pipeline.Context();
    context->controlHandle = (withoutHandle & 1u) != 0 ? 0 : HandleOf(pipeline, CONTROL_LINK);
    context->reportHandle = (withoutHandle & 2u) != 0 ? 0 : HandleOf(pipeline, REPORT_LINK);
    context->outputHandle = (withoutHandle & 4u) != 0 ? 0 : HandleOf(pipeline, OUTPUT_LINK);
}

void RunOperation(FuzzInput& input) {
    uint8_t operation = input.Byte();
    uint32_t target = operation >> 4;
    Pipeline* pipeline =
        target == kNullTarget ? nullptr : harness.pipelines[target % harness.pipelines.size()].get();
    switch (operation & 0x0Fu) {
    case 0:
        Begin(pipeline, MSG_BEGIN, 0, 0);
        break;
    case 1:
        End(pipeline, MSG_END, 0, 0);
        break;
    case 2:
        Data(pipeline, MSG_DATA, 0, ReadRunList(input));
        break;
    case 3:
        SplitLine(pipeline, input);
        break;
    case 4:
        RawChunk(pipeline, MSG_DATA, input);
        break;
    case 5:
        Value(pipeline, MSG_ATTRIBUTE_VALUE, TAG_IMAGE_WIDTH, AsWord(ReadWidth(input)));
        break;
    case 6: {
        static constexpr uint16_t kTags[] = {TAG_PHOTOMETRIC, TAG_COMPRESSION, TAG_IMAGE_WIDTH, 257};
        uint8_t choice = input.Byte();
        Word arg = kTags[choice % std::size(kTags)];
        if ((choice & 4u) != 0) arg |= Word{input.U16()} << 16;  // upper bits are not the tag
        Word data = AsWord(ReadValue(input));
        if ((choice & 8u) != 0 && sizeof(Word) > 4) data |= ~Word{0} << 16 << 16;  // nor is any bit past 32
        Value(pipeline, MSG_ATTRIBUTE_VALUE, arg, data);
        break;
    }
    case 7:
        Init(pipeline, MSG_INIT_ATTRIBUTES, 0, 0);
        break;
    case 8: {
        uint8_t choice = input.Byte();
        if ((choice & 1u) != 0) {
            InstanceSizeQuery(pipeline, MSG_GET_INSTANCE_SIZE, 0, 0);
        } else {
            ModuleHandleQuery(pipeline, MSG_GET_MODULE_HANDLE, 0, (choice & 2u) != 0);
        }
        break;
    }
    case 9:
        RawMessage(pipeline, input);
        break;
    case 10: {  // the nth allocation of a family from now fails; 0: none
        uint8_t choice = input.Byte();
        TavDfltnFailAllocation((choice & 1u) != 0 ? TAV_FAMILY_BUFFER : TAV_FAMILY_BLOCK, (choice >> 1) % 8u);
        break;
    }
    case 11: {  // how the output link answers from now on
        uint8_t choice = input.Byte();
        int32_t failure = static_cast<int32_t>(static_cast<uint32_t>(ReadResult(input)) | 0x80000000u);
        int32_t success = ReadResult(input) & INT32_MAX;
        if (pipeline != nullptr) {
            pipeline->failCountdown = choice % 8u;
            pipeline->failValue = failure;
            pipeline->successValue = success;
        }
        break;
    }
    case 12:
        harness.defaultResult = ReadResult(input);
        break;
    case 13:
        TavDfltnSetAllocationLimit(kAllocationCaps[input.Byte() % std::size(kAllocationCaps)]);
        break;
    case 14: {  // the host: link handles, a record's bytes copied, links that call back
        uint8_t choice = input.Byte();
        size_t self = target % harness.pipelines.size();
        if (choice % 4u == 0) {
            uint8_t withoutHandle = input.Byte();
            if (pipeline != nullptr) SetLinkHandles(*pipeline, withoutHandle);
        } else if (choice % 4u == 1) {
            Pipeline& from = *harness.pipelines[input.Byte() % harness.pipelines.size()];
            if (pipeline != nullptr) CopyRecord(from, *pipeline);
        } else {
            Reentrant reentrant = ReadReentrant(input, self);
            if (pipeline != nullptr) (choice % 4u == 2 ? pipeline->outputReentry : pipeline->reportReentry) = reentrant;
        }
        break;
    }
    default: {  // a chunk too short to hold a terminator
        size_t taken;
        const uint8_t* bytes = input.Take(input.Byte() % 4u, taken);
        Data(pipeline, MSG_DATA, 0, std::vector<uint8_t>(bytes, bytes + taken));
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // TAV_FUZZ_MODULE names another build of the module to load.
    const char* path = std::getenv("TAV_FUZZ_MODULE");
    std::string error;
    if (!LoadModule(path != nullptr ? path : DefaultModulePath(), harness.module, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    harness.moduleHandle = ModuleHandleOf(harness.module);
    harness.trace = std::getenv("TAV_FUZZ_TRACE") != nullptr;
    harness.instanceSize = harness.module.tavMain(nullptr, MSG_GET_INSTANCE_SIZE, 0, 0);
    FUZZ_CHECK(harness.instanceSize >= 48);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    TavDfltnReset();
    TavDfltnSetDefaultHandler(&RecordDefault, nullptr);
    TavDfltnSetServiceObserver(&ObserveService, nullptr);
    TavDfltnSetAllocationLimit(kAllocationCaps[0]);

    size_t pipelineCount = 1 + input.Byte() % kMaxPipelines;
    for (size_t i = 0; i < pipelineCount; ++i) {
        auto pipeline = std::make_unique<Pipeline>();
        pipeline->index = static_cast<int>(i);
        pipeline->filterId = input.U16();
        uint8_t withoutHandle = input.Byte();
        // The storage as any host may lay it out: the record at any offset,
        // and holding zeros, a debug heap's fill, any byte or noise.
        HostLayout layout;
        layout.recordOffset = static_cast<uint32_t>(sizeof(FilterContext)) + input.Byte() % 64u;
        uint8_t fill = input.Byte();
        layout.fill = fill % 4u == 0 ? HostLayout::ZERO_FILL : fill % 4u == 3 ? HostLayout::RANDOM_FILL
                                                                             : HostLayout::BYTE_FILL;
        if (fill % 4u == 1) layout.fillByte = 0xCD;
        if (fill % 4u == 2) layout.fillByte = input.Byte();
        if (layout.fill == HostLayout::RANDOM_FILL) layout.seed = input.U32();
        pipeline->instance = std::make_unique<FilterInstance>(harness.module.tavMain, pipeline->filterId, layout);
        FilterContext* context = pipeline->Context();
        context->controlProc = &ControlLink;
        context->reportProc = &ReportLink;
        context->outputProc = &OutputLink;
        SetLinkHandles(*pipeline, withoutHandle);
        harness.pipelines.push_back(std::move(pipeline));
    }

    // The table is the module's: every value this input relies on is set here.
    Init(nullptr, MSG_INIT_ATTRIBUTES, 0, 0);
    Value(nullptr, MSG_ATTRIBUTE_VALUE, TAG_IMAGE_WIDTH, AsWord(ReadWidth(input)));
    Value(nullptr, MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, AsWord(ReadValue(input)));
    Value(nullptr, MSG_ATTRIBUTE_VALUE, TAG_COMPRESSION, AsWord(ReadValue(input)));
    harness.defaultResult = ReadResult(input);

    for (size_t operations = 0; !input.Empty() && operations < kMaxOperations; ++operations) {
        RunOperation(input);
    }

    // Once every context has had its MSG_END, the filter holds nothing.
    for (auto& pipeline : harness.pipelines) End(pipeline.get(), MSG_END, 0, 0);
    FUZZ_CHECK(TavDfltnCounts(TAV_FAMILY_BLOCK).held == 0);
    FUZZ_CHECK(TavDfltnCounts(TAV_FAMILY_BUFFER).held == 0);
    FUZZ_CHECK(TavDfltnMisuses() == 0);
    harness.pipelines.clear();
    harness.overdrawn.clear();
    return 0;
}
