// Growth sizes are computed in 64 bits: a need that would not fit in a
// 32-bit allocation request is a failure, never a wrapped request.
#include "convert/assembly.h"

#include <cstring>

#include "host/tav_host.h"
#include "host/tav_messages.h"

namespace {

uint32_t BytesInUse(const RunBuffer& buffer) { return static_cast<uint32_t>(buffer.end - buffer.start); }

}  // namespace

int32_t AppendToRunBuffer(RunBuffer& buffer, const uint8_t* source, uint32_t length) {
    uint32_t inUse = BytesInUse(buffer);
    uint64_t needed = uint64_t(inUse) + length;
    if (buffer.capacity < needed) {
        uint64_t newCapacity = GrownCapacity(buffer.capacity, needed);
        if (newCapacity > UINT32_MAX) return ERR_OUT_OF_MEMORY;
        auto* block = static_cast<uint8_t*>(AllocBlock(static_cast<uint32_t>(newCapacity), 0));
        if (block == nullptr) return ERR_OUT_OF_MEMORY;
        if (inUse != 0) std::memcpy(block, buffer.start, inUse);
        FreeBlock(buffer.start);
        buffer.start = block;
        buffer.end = block + inUse;
        buffer.capacity = static_cast<uint32_t>(newCapacity);
    }
    CopyChunk(buffer.end, source, length);
    buffer.end += length;
    return 0;
}

int32_t AssembleRunList(RunAssembly& assembly, const uint8_t*& chunk, uint32_t& chunkLength,
                        int32_t& ready) {
    ready = 1;
    bool final = IsFinalChunk(chunk, chunkLength);
    if (assembly.pending != 1 && final) return 0;

    RunBuffer& buffer = assembly.buffers[assembly.activeIndex == 1 ? 1 : 0];
    int32_t result = AppendToRunBuffer(buffer, chunk, chunkLength);
    if (result != 0) return result;
    assembly.pending = final ? 0 : 1;
    if (!final) {
        ready = 0;
        return 0;
    }
    chunk = buffer.start;
    chunkLength = BytesInUse(buffer);
    buffer.end = buffer.start;
    assembly.activeIndex = assembly.activeIndex == 0 ? 1 : 0;
    return 0;
}

void ResetRunAssembly(RunAssembly& assembly) {
    assembly.buffers[0] = RunBuffer{nullptr, nullptr, 0};
    assembly.buffers[1] = RunBuffer{nullptr, nullptr, 0};
    assembly.activeIndex = 0;
    assembly.pending = 0;
}

void ReleaseRunAssembly(RunAssembly& assembly) {
    for (RunBuffer& buffer : assembly.buffers) {
        if (buffer.start != nullptr) FreeBlock(buffer.start);
    }
    ResetRunAssembly(assembly);
}
