// Run-list assembly: decides, chunk by chunk, when a line's run list is
// complete, and hands it back as one contiguous list. A line that arrives
// whole is used where it lies; a line in pieces is collected in one of two
// buffers that take turns, so the list handed back stays put while the next
// line collects in the other buffer. Blocks come from AllocBlock and go back
// through FreeBlock only when the image ends.
#pragma once

#include <cstdint>

// Extra room given to a buffer whenever it must grow, so that a line of many
// chunks reallocates seldom.
inline constexpr uint32_t RUN_BUFFER_GROWTH = 32000;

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

// Appends `length` bytes, growing the buffer to need + RUN_BUFFER_GROWTH when
// it is too small. 0, or ERR_OUT_OF_MEMORY with nothing appended.
int32_t AppendToRunBuffer(RunBuffer& buffer, const uint8_t* source, uint32_t length);

// Takes one chunk. On success `ready` tells whether a complete run list now
// starts at `chunk` (replaced by a buffer's start when the line was
// collected) and `chunkLength` holds its length in bytes. 0, or
// ERR_OUT_OF_MEMORY with the chunk dropped and the state unchanged.
int32_t AssembleRunList(RunAssembly& assembly, const uint8_t*& chunk, uint32_t& chunkLength,
                        int32_t& ready);

// The state that MSG_BEGIN sets and MSG_END restores: no blocks, Idle.
void ResetRunAssembly(RunAssembly& assembly);

// Releases both buffers' blocks and resets the assembly.
void ReleaseRunAssembly(RunAssembly& assembly);
