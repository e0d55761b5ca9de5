// Run-list assembly's parts: the two buffers that collect a line in
// pieces, how they grow, which chunk ends a line, and the copies of
// chunks. The assembly itself, one state machine on the record in place,
// is TakeChunk (convert/line_processing.h). A line that arrives whole is
// used where it lies; a line in pieces is collected in one of two buffers
// that take turns, so the list handed back stays put while the next line
// collects in the other buffer. Blocks come from AllocBlock and go back
// through FreeBlock only when the image ends.
#pragma once

#include <cstdint>
#include <cstring>

// Extra room given to a buffer whenever it must grow, so that a line of many
// chunks reallocates seldom. A buffer past 64000 bytes grows by half its
// capacity instead, when that is more: a long line of many chunks then
// copies itself a few times, not once per chunk.
inline constexpr uint32_t RUN_BUFFER_GROWTH = 32000;

// The capacity a buffer of `capacity` bytes grows to when it must hold
// `needed`: max(needed + RUN_BUFFER_GROWTH, capacity + capacity / 2), the
// second term never above 4 GiB - 1. Past 32 bits when even the first is.
inline constexpr uint64_t GrownCapacity(uint32_t capacity, uint64_t needed) {
    uint64_t byNeed = needed + RUN_BUFFER_GROWTH;
    uint64_t byHalf = uint64_t{capacity} + capacity / 2;
    if (byHalf > UINT32_MAX) byHalf = UINT32_MAX;
    return byNeed > byHalf ? byNeed : byHalf;
}

static_assert(GrownCapacity(0, 100) == 32100);
static_assert(GrownCapacity(32100, 32104) == 64104);
static_assert(GrownCapacity(100000, 100004) == 150000);
static_assert(GrownCapacity(3000000000u, 3000000001u) == UINT32_MAX);

// The size to ask AllocBlock for: GrownCapacity, or 0 (no request) where
// that does not fit in 32 bits.
inline constexpr uint32_t GrownRequest(uint32_t capacity, uint64_t needed) {
    const uint64_t grown = GrownCapacity(capacity, needed);
    return grown > UINT32_MAX ? 0 : static_cast<uint32_t>(grown);
}

static_assert(GrownRequest(0, uint64_t{UINT32_MAX} - RUN_BUFFER_GROWTH) == UINT32_MAX);
static_assert(GrownRequest(0, uint64_t{UINT32_MAX} - RUN_BUFFER_GROWTH + 1) == 0);
static_assert(GrownRequest(0, uint64_t{UINT32_MAX} - RUN_BUFFER_GROWTH + 2) == 0);  // not a wrap to 1 byte

struct RunBuffer {
    uint8_t* start;    // first byte of the held block; null while none is held
    uint8_t* end;      // one past the last byte in use
    uint32_t capacity; // bytes in the held block; 0 while none is held
};

struct RunAssembly {
    RunBuffer buffers[2];
    int32_t activeIndex;  // the buffer collecting the line being assembled
    int32_t pending;      // 1 while a line's earlier chunks wait for its final one
};

// A chunk is final when its last four bytes are the terminator; one too short
// to hold them never is.
inline bool IsFinalChunk(const uint8_t* chunk, uint32_t length) {
    if (length < 4) return false;
    int32_t last;
    std::memcpy(&last, chunk + length - 4, sizeof last);
    return last == -1;
}

// Copies `length` bytes, kBytes to 2 * kBytes of them, as two moves of
// kBytes that overlap in the destination. One move after the other: the
// source is never the destination, and a 32-bit build has few registers to
// hold both.
template <uint32_t kBytes>
inline void CopyOverlapping(uint8_t* to, const uint8_t* from, uint32_t length) {
    std::memcpy(to, from, kBytes);
    std::memcpy(to + length - kBytes, from + length - kBytes, kBytes);
}

// The longest chunk copied without a call.
inline constexpr uint32_t kInlinePieceBytes = 256;

// Copies 4 to kInlinePieceBytes bytes without a call: by 16 bytes at a
// time, the last 16 overlapping the ones before, or by two overlapping moves
// of 8 or 4 bytes.
inline void CopyPiece(uint8_t* to, const uint8_t* from, uint32_t length) {
    if (length > 16) {
        for (uint32_t at = 0; at < length - 16; at += 16) std::memcpy(to + at, from + at, 16);
        std::memcpy(to + length - 16, from + length - 16, 16);
    } else if (length >= 8) {
        CopyOverlapping<8>(to, from, length);
    } else {
        CopyOverlapping<4>(to, from, length);
    }
}

// Copies a chunk; those of 4 to kInlinePieceBytes bytes without a call.
inline void CopyChunk(uint8_t* to, const uint8_t* from, uint32_t length) {
    if (length >= 4 && length <= kInlinePieceBytes) {
        CopyPiece(to, from, length);
    } else if (length != 0) {
        std::memcpy(to, from, length);
    }
}

// The state that MSG_BEGIN sets and MSG_END restores: no blocks, Idle.
void ResetRunAssembly(RunAssembly& assembly);

// Releases both buffers' blocks and resets the assembly.
void ReleaseRunAssembly(RunAssembly& assembly);
