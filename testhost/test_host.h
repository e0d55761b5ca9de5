// A small toolkit host for tests and tools: it builds a FilterContext with
// the filter's instance storage after it, points the three links at
// recording procedures, and drives the loaded module's real TavMain. It can
// be every host the protocol allows: storage filled with anything, the
// record at any offset, links that call back into the module.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testhost/module_loader.h"

class FilterInstance;

// How the host lays out an instance's storage.
struct HostLayout {
    enum Fill { ZERO_FILL, BYTE_FILL, RANDOM_FILL, COPY_FILL };
    // instanceOffset: bytes from the context to the record, at least the context's size
    uint32_t recordOffset = static_cast<uint32_t>(sizeof(FilterContext));
    Fill fill = ZERO_FILL;         // what the record's storage holds before the first message
    uint8_t fillByte = 0;          // BYTE_FILL: every byte
    uint32_t seed = 0;             // RANDOM_FILL: bytes of a generator seeded so
    std::vector<uint8_t> copy;     // COPY_FILL: the storage starts with these bytes, zeros after
};

// The layout FilterInstance uses unless told otherwise: zero-filled storage
// right after the context, or what TAV_HOST_LAYOUT says, a list such as
// "offset=0x59,fill=0xcd" or "fill=random:7" (fill: zero, a byte, random:SEED).
const HostLayout& DefaultHostLayout();

struct LinkCall {
    Word handle;
    uint32_t message;
    Word arg;
    Word data;
    std::vector<uint8_t> bytes;  // for MSG_DATA pieces: the bytes at `data`, copied at once
};

// A message a link sends back into the module, for the same context or
// another, before it answers: once, at the link's `countdown`th call from
// now (0: never). The protocol forbids it; a host may do it all the same.
struct Reentry {
    uint64_t countdown = 0;
    FilterInstance* target = nullptr;
    uint32_t message = 0;
    Word arg = 0;
    Word data = 0;
    int32_t result = 0;  // what TavMain answered it
};

// A link procedure's recorder and its answers. The handle passed to the
// filter is the recorder's own address.
struct LinkRecorder {
    std::vector<LinkCall> calls;
    // Decides the link's result; null answers 0.
    std::function<int32_t(const LinkCall&)> respond;
    // Copies the bytes of MSG_DATA pieces into the call record.
    bool copyPieces = false;
    // Calls are seen but not recorded (for long runs that only count).
    bool keepCalls = true;
    uint64_t callCount = 0;
    uint64_t bytesSeen = 0;
    Reentry reentry;

    Word Handle() { return reinterpret_cast<Word>(this); }
    void Clear() { calls.clear(); callCount = 0; bytesSeen = 0; }
};

extern "C" int32_t TAV_API RecordingLink(Word handle, uint32_t message, Word arg, Word data);

// One filter instance in one pipeline.
class FilterInstance {
public:
    // Asks the module for its instance size and lays out its storage.
    explicit FilterInstance(TavMainProc tavMain, uint16_t filterId = 0,
                            const HostLayout& layout = DefaultHostLayout());
    FilterInstance(const FilterInstance&) = delete;
    FilterInstance& operator=(const FilterInstance&) = delete;

    int32_t Send(uint32_t message, Word arg = 0, Word data = 0);
    // A MSG_DATA chunk of `length` bytes (the low 16 bits of the argument).
    int32_t SendChunk(const void* bytes, uint32_t length, uint32_t argumentHighBits = 0);

    FilterContext* Context() { return reinterpret_cast<FilterContext*>(storage_.data()); }
    uint8_t* InstanceStorage() { return reinterpret_cast<uint8_t*>(storage_.data()) + Context()->instanceOffset; }
    uint32_t InstanceSize() const { return instanceSize_; }
    // The record's bytes as they are now.
    std::vector<uint8_t> RecordBytes() { return {InstanceStorage(), InstanceStorage() + instanceSize_}; }

    // Links without a handle: output 0 means no output, report 0 no report.
    void DetachOutput() { Context()->outputHandle = 0; }
    void DetachReport() { Context()->reportHandle = 0; }

    LinkRecorder control;
    LinkRecorder report;
    LinkRecorder output;

private:
    TavMainProc tavMain_;
    uint32_t instanceSize_;
    std::vector<std::max_align_t> storage_;
};

// Records what reaches DefaultProc and chooses its result, while it lives.
struct DefaultProcRecorder {
    struct Call {
        FilterContext* context;
        uint32_t message;
        Word arg;
        Word data;
    };
    std::vector<Call> calls;
    std::function<int32_t(const Call&)> respond;  // null answers 0

    DefaultProcRecorder();
    ~DefaultProcRecorder();
    DefaultProcRecorder(const DefaultProcRecorder&) = delete;
    DefaultProcRecorder& operator=(const DefaultProcRecorder&) = delete;
};

// A run list as its 32-bit elements.
std::vector<uint8_t> RunListBytes(const std::vector<int32_t>& elements);
