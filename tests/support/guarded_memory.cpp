/*
 * Maps whole pages with an inaccessible page on each side and sets a block's bytes flush against
 * one of them. The constructor rounds the size up, maps everything without access, opens only the
 * middle and then places data_; the destructor releases the whole mapping. A failed mapping call
 * prints its name and aborts, so a constructed block always has its guards.
 */
#include "tests/support/guarded_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "guarded memory: %s failed\n", what);
    std::abort();
}

// Pages that may be read and written, with a no-access page before and
// after them.
void* MapWithGuards(size_t mappingBytes, size_t usableBytes) {
    const size_t page = PageBytes();
#ifdef _WIN32
    void* mapping = VirtualAlloc(nullptr, mappingBytes, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    if (mapping == nullptr) Fail("VirtualAlloc");
    DWORD old;
    if (usableBytes != 0 &&
        !VirtualProtect(static_cast<uint8_t*>(mapping) + page, usableBytes, PAGE_READWRITE, &old)) {
        Fail("VirtualProtect");
    }
#else
    void* mapping = mmap(nullptr, mappingBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) Fail("mmap");
    if (usableBytes != 0 && mprotect(static_cast<uint8_t*>(mapping) + page, usableBytes, PROT_READ | PROT_WRITE) != 0) {
        Fail("mprotect");
    }
#endif
    return mapping;
}

}  // namespace

size_t PageBytes() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

GuardedBlock::GuardedBlock(size_t bytes, Edge edge) : size_(bytes) {
    const size_t page = PageBytes();
    // With 4096-byte pages, 10 bytes give 4096 usable and 12288 mapped, and AT_END starts data_
    // 4086 bytes into the usable page, so it need not be aligned. Zero bytes give no usable page,
    // only the two guards.
    const size_t usable = (bytes + page - 1) / page * page;
    mappingBytes_ = usable + 2 * page;
    mapping_ = MapWithGuards(mappingBytes_, usable);
    uint8_t* first = static_cast<uint8_t*>(mapping_) + page;
    data_ = edge == AT_START ? first : first + (usable - bytes);
}

GuardedBlock::GuardedBlock(const void* bytes, size_t count, Edge edge) : GuardedBlock(count, edge) {
    // An empty vector's data() may be null, which memcpy does not allow even for a zero count.
    if (count != 0) std::memcpy(data_, bytes, count);
}

GuardedBlock::~GuardedBlock() {
#ifdef _WIN32
    VirtualFree(mapping_, 0, MEM_RELEASE);
#else
    munmap(mapping_, mappingBytes_);
#endif
}
