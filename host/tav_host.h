// The toolkit's binary interface as this module sees it: the word types, the
// calling convention, the host's context record and the five services of the
// default library. Nothing outside this folder spells a calling convention or
// a field offset.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define TAV_API __stdcall
#else
#define TAV_API
#endif

#if defined(_WIN32)
#define TAV_EXPORT __declspec(dllexport)
#else
#define TAV_EXPORT __attribute__((visibility("default")))
#endif

// Handles, arguments and data words: exactly 32 bits on the toolkit's own
// platform, wide enough for an address elsewhere. Values are read from the
// low bits: tags and chunk lengths from the low 16, attribute values as the
// signed value of the low 32.
using Word = std::uintptr_t;

using LinkProc = int32_t(TAV_API*)(Word handle, uint32_t message, Word arg, Word data);

// The host's record for one filter in one pipeline. The filter reads these
// eight fields and never writes any of them. Every link and handle has an
// 8-byte slot so that the offsets are the same on every target.
struct FilterContext {
    union { LinkProc controlProc; uint64_t controlSlot; };  // 0x00: takes attribute declarations
    union { Word controlHandle; uint64_t controlHandleSlot; };  // 0x08
    uint32_t instanceOffset;  // 0x10: bytes from here to the filter's record
    std::byte reserved14[0x2C - 0x14];
    uint16_t filterId;  // 0x2C: low half of composite results
    std::byte reserved2E[2];
    union { LinkProc reportProc; uint64_t reportSlot; };  // 0x30: told the values that the filter replaces
    union { Word reportHandle; uint64_t reportHandleSlot; };  // 0x38: 0 means no report
    union { LinkProc outputProc; uint64_t outputSlot; };  // 0x40: takes the packed lines
    union { Word outputHandle; uint64_t outputHandleSlot; };  // 0x48: 0 means no output
};

static_assert(offsetof(FilterContext, controlProc) == 0x00);
static_assert(offsetof(FilterContext, controlHandle) == 0x08);
static_assert(offsetof(FilterContext, instanceOffset) == 0x10);
static_assert(offsetof(FilterContext, filterId) == 0x2C);
static_assert(offsetof(FilterContext, reportProc) == 0x30);
static_assert(offsetof(FilterContext, reportHandle) == 0x38);
static_assert(offsetof(FilterContext, outputProc) == 0x40);
static_assert(offsetof(FilterContext, outputHandle) == 0x48);
static_assert(sizeof(FilterContext) == 0x50);

// The default library's services (ordinals 1, 2, 3, 4 and 23 on Windows).
// Allocation failure shows as null; FreeBlock accepts null, FreeBuffer is
// never given it. Blocks and buffers are separate families.
extern "C" {
void* TAV_API AllocBlock(uint32_t size, uint32_t flags);
void* TAV_API AllocBuffer(uint32_t size, uint32_t flags);
int32_t TAV_API FreeBlock(void* block);
int32_t TAV_API FreeBuffer(void* buffer);
int32_t TAV_API DefaultProc(FilterContext* context, uint32_t message, Word arg, Word data);
}
