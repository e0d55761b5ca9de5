// Memory next to a page the process may not touch, so that a read or write
// one byte outside a buffer faults at once, in any build and under Wine,
// where a sanitizer would be needed to see it in a heap block. Each block
// has a no-access page on both sides; its bytes end exactly at the one
// after it, or start exactly at the one before it.
#pragma once

#include <cstddef>
#include <cstdint>

class GuardedBlock {
public:
    enum Edge { AT_END, AT_START };

    // `bytes` bytes (0 allowed), touching the no-access page on the side `edge` names.
    explicit GuardedBlock(size_t bytes, Edge edge = AT_END);
    // A copy of `bytes` placed so.
    GuardedBlock(const void* bytes, size_t count, Edge edge = AT_END);
    ~GuardedBlock();
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void* mapping_ = nullptr;
    size_t mappingBytes_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The system's page size.
size_t PageBytes();
