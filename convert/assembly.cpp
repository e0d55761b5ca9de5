/*
 * Empties a run assembly: release frees the held blocks first, while a bare reset just drops their
 * pointers.
 */
#include "convert/assembly.h"

#include "host/tav_host.h"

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
    // Nulls the freed pointers, so a second release frees nothing.
    ResetRunAssembly(assembly);
}
