// A small toolkit host for tests and tools: it builds a FilterContext with
// the filter's instance storage right after it, points the three links at
// recording procedures, and drives the loaded module's real TavMain.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "testhost/module_loader.h"

struct LinkCall {
    Word handle;
    uint32_t message;
    Word arg;
    Word data;
    std::vector<uint8_t> bytes;  // for MSG_DATA pieces: the bytes at `data`, copied at once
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

    Word Handle() { return reinterpret_cast<Word>(this); }
    void Clear() { calls.clear(); callCount = 0; bytesSeen = 0; }
};

extern "C" int32_t TAV_API RecordingLink(Word handle, uint32_t message, Word arg, Word data);

// One filter instance in one pipeline.
class FilterInstance {
public:
    // Asks the module for its instance size and lays out zero-filled storage.
    explicit FilterInstance(TavMainProc tavMain, uint16_t filterId = 0);
    FilterInstance(const FilterInstance&) = delete;
    FilterInstance& operator=(const FilterInstance&) = delete;

    int32_t Send(uint32_t message, Word arg = 0, Word data = 0);
    // A MSG_DATA chunk of `length` bytes (the low 16 bits of the argument).
    int32_t SendChunk(const void* bytes, uint32_t length, uint32_t argumentHighBits = 0);

    FilterContext* Context() { return reinterpret_cast<FilterContext*>(storage_.data()); }
    uint8_t* InstanceStorage() { return reinterpret_cast<uint8_t*>(storage_.data()) + sizeof(FilterContext); }
    uint32_t InstanceSize() const { return instanceSize_; }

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
