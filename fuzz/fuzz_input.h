// What the fuzzers share: reading structured choices out of the fuzzer's
// bytes, and failing a check loudly. Inputs that run out read as zeros, so
// every byte string is a valid input and a shorter one means fewer choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A failed check is a finding: it names itself and ends the process, so that
// libFuzzer keeps the input and a replay stops on it.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : FuzzCheckFailed(#condition, __FILE__, __LINE__))

[[noreturn]] inline void FuzzCheckFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return size_ == 0; }
    size_t Remaining() const { return size_; }

    uint8_t Byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }

    uint16_t U16() {
        uint16_t low = Byte();
        uint16_t high = Byte();
        return static_cast<uint16_t>(low | high << 8);
    }

    uint32_t U32() {
        uint32_t low = U16();
        uint32_t high = U16();
        return low | high << 16;
    }

    // Up to `count` bytes where they lie in the input; `taken` says how many.
    const uint8_t* Take(size_t count, size_t& taken) {
        taken = count < size_ ? count : size_;
        const uint8_t* bytes = data_;
        data_ += taken;
        size_ -= taken;
        return bytes;
    }

private:
    const uint8_t* data_;
    size_t size_;
};
