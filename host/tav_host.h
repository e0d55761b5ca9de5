/* The toolkit's binary interface: the word types, the calling convention,
 * the host's context record, the entry point's shape and the five services
 * of the default library. Plain C99 and C++11: every host compiler takes it,
 * and the module's own C++ uses the same declarations. Nothing outside this
 * folder spells a calling convention or a field offset. */
#ifndef TAV_HOST_H
#define TAV_HOST_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define TAV_API __stdcall
#else
#define TAV_API
#endif

/* For the module's definition of TavMain; hosts do not need it. */
#if defined(_WIN32)
#define TAV_EXPORT __declspec(dllexport)
#else
#define TAV_EXPORT __attribute__((visibility("default")))
#endif

/* Compile-time checks in every language mode: C99 has no _Static_assert, so
 * there a false condition makes an array of negative size. */
#if defined(__cplusplus)
#define TAV_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TAV_STATIC_ASSERT(condition, name) _Static_assert(condition, #name)
#else
#define TAV_STATIC_ASSERT(condition, name) typedef char tav_check_##name[(condition) ? 1 : -1]
#endif

/* Handles, arguments and data words: exactly 32 bits on the toolkit's own
 * platform, wide enough for an address elsewhere. Values are read from the
 * low bits: tags and chunk lengths from the low 16, attribute values as the
 * signed value of the low 32. */
typedef uintptr_t Word;

/* The shape of every link procedure: (handle, message, arg, data). */
typedef int32_t(TAV_API* LinkProc)(Word handle, uint32_t message, Word arg, Word data);

/* Every link and handle has an 8-byte slot so that the offsets are the same
 * on every target: on 32-bit builds the value fills the slot's first four
 * bytes and the rest is padding. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define TAV_SLOT_PADDING(name) uint32_t name;
#else
#define TAV_SLOT_PADDING(name)
#endif

/* The host's record for one filter in one pipeline. The filter reads these
 * eight fields and never writes any of them; the reserved bytes are the
 * host's own. */
typedef struct FilterContext {
    LinkProc controlProc; /* 0x00: takes attribute declarations */
    TAV_SLOT_PADDING(controlProcPadding)
    Word controlHandle; /* 0x08: first argument of controlProc */
    TAV_SLOT_PADDING(controlHandlePadding)
    uint32_t instanceOffset; /* 0x10: bytes from here to the filter's record */
    uint8_t reserved14[0x2C - 0x14];
    uint16_t filterId; /* 0x2C: low half of composite results */
    uint8_t reserved2E[2];
    LinkProc reportProc; /* 0x30: told the values that the filter replaces */
    TAV_SLOT_PADDING(reportProcPadding)
    Word reportHandle; /* 0x38: 0 means no report */
    TAV_SLOT_PADDING(reportHandlePadding)
    LinkProc outputProc; /* 0x40: takes the packed lines */
    TAV_SLOT_PADDING(outputProcPadding)
    Word outputHandle; /* 0x48: 0 means no output */
    TAV_SLOT_PADDING(outputHandlePadding)
} FilterContext;

TAV_STATIC_ASSERT(sizeof(Word) == sizeof(void*), word_holds_an_address);
TAV_STATIC_ASSERT(sizeof(LinkProc) == sizeof(Word), link_fits_its_slot);
TAV_STATIC_ASSERT(offsetof(FilterContext, controlProc) == 0x00, controlProc_at_0x00);
TAV_STATIC_ASSERT(offsetof(FilterContext, controlHandle) == 0x08, controlHandle_at_0x08);
TAV_STATIC_ASSERT(offsetof(FilterContext, instanceOffset) == 0x10, instanceOffset_at_0x10);
TAV_STATIC_ASSERT(offsetof(FilterContext, filterId) == 0x2C, filterId_at_0x2C);
TAV_STATIC_ASSERT(offsetof(FilterContext, reportProc) == 0x30, reportProc_at_0x30);
TAV_STATIC_ASSERT(offsetof(FilterContext, reportHandle) == 0x38, reportHandle_at_0x38);
TAV_STATIC_ASSERT(offsetof(FilterContext, outputProc) == 0x40, outputProc_at_0x40);
TAV_STATIC_ASSERT(offsetof(FilterContext, outputHandle) == 0x48, outputHandle_at_0x48);
TAV_STATIC_ASSERT(sizeof(FilterContext) == 0x50, context_is_0x50_bytes);

/* The module's one export, "TavMain", has this shape: a LinkProc with the
 * context in the place of the handle. */
typedef int32_t(TAV_API* TavMainProc)(FilterContext* context, uint32_t message, Word arg, Word data);

/* The default library's services (ordinals 1, 2, 3, 4 and 23 on Windows).
 * Allocation failure shows as null; FreeBlock accepts null, FreeBuffer is
 * never given it. Blocks and buffers are separate families. */
#ifdef __cplusplus
extern "C" {
#endif
void* TAV_API AllocBlock(uint32_t size, uint32_t flags);
void* TAV_API AllocBuffer(uint32_t size, uint32_t flags);
int32_t TAV_API FreeBlock(void* block);
int32_t TAV_API FreeBuffer(void* buffer);
int32_t TAV_API DefaultProc(FilterContext* context, uint32_t message, Word arg, Word data);
#ifdef __cplusplus
}
#endif

#endif
