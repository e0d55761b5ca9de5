/* Message numbers the filter receives through TavMain and sends through the
 * context's links, and the filter's result conventions. The low 16 bits of a
 * message choose its handling; the upper bits travel on untouched.
 * Plain C99 and C++11, like tav_host.h: constants are enumerators in C and
 * typed constants in C++. */
#ifndef TAV_MESSAGES_H
#define TAV_MESSAGES_H

#ifdef __cplusplus
#include <cstdint>
#if __cplusplus >= 201703L
#define TAV_CONSTANT(type, name, value) inline constexpr type name = value  /* one object in every unit */
#else
#define TAV_CONSTANT(type, name, value) constexpr type name = value
#endif
#define TAV_INLINE constexpr
#define TAV_CAST(type, value) static_cast<type>(value)
#else
#include <stdint.h>
#define TAV_CONSTANT(type, name, value) enum { name = value }
#define TAV_INLINE static inline
#define TAV_CAST(type, value) ((type)(value))
#endif

TAV_CONSTANT(uint32_t, MSG_DECLARE_ATTRIBUTE, 768);   /* out, to controlProc */
TAV_CONSTANT(uint32_t, MSG_ATTRIBUTE_VALUE, 801);     /* in, and out to controlProc and reportProc */
TAV_CONSTANT(uint32_t, MSG_GET_MODULE_HANDLE, 545);   /* in: answered, not passed on */
TAV_CONSTANT(uint32_t, MSG_GET_INSTANCE_SIZE, 1282);  /* in: answered, not passed on */
TAV_CONSTANT(uint32_t, MSG_INIT_ATTRIBUTES, 1315);
TAV_CONSTANT(uint32_t, MSG_END, 1331);
TAV_CONSTANT(uint32_t, MSG_BEGIN, 1536);
TAV_CONSTANT(uint32_t, MSG_DATA, 1538); /* in: a run-list chunk; out: a piece of a packed line */

/* Set in a value message whose data the filter replaced by its own value. */
TAV_CONSTANT(uint32_t, MSG_FLAG_SUBSTITUTED, 0x1000);

/* Attribute tags (TIFF tag numbers) and the field type of their values. */
TAV_CONSTANT(uint16_t, TAG_IMAGE_WIDTH, 256);
TAV_CONSTANT(uint16_t, TAG_COMPRESSION, 259);
TAV_CONSTANT(uint16_t, TAG_PHOTOMETRIC, 262);
TAV_CONSTANT(uint16_t, TIFF_TYPE_LONG, 4);

/* The filter's own failures: a negative 16-bit error number in the high half
 * of the result, the context's filterId in the low half. */
TAV_CONSTANT(int32_t, ERR_OUT_OF_MEMORY, -4500); /* 0xEE6C */

/* Pieces of a packed line sent downstream are at most this long. */
TAV_CONSTANT(uint32_t, OUTPUT_CHUNK_MAX, 32000);

/* A run list ends with this element. */
TAV_CONSTANT(int32_t, TAV_RUN_LIST_END, -1);

TAV_INLINE uint32_t MessageCode(uint32_t message) { return message & 0xFFFFu; }

TAV_INLINE int32_t CompositeResult(int32_t errorNumber, uint16_t filterId) {
    return TAV_CAST(int32_t, (TAV_CAST(uint32_t, errorNumber) << 16) | filterId);
}

/* The parts of a result that is a failure of the filter's own. */
TAV_INLINE int32_t CompositeErrorNumber(int32_t result) {
    return TAV_CAST(int16_t, TAV_CAST(uint32_t, result) >> 16);
}
TAV_INLINE uint16_t CompositeFilterId(int32_t result) {
    return TAV_CAST(uint16_t, TAV_CAST(uint32_t, result) & 0xFFFFu);
}

#ifdef __cplusplus
static_assert(CompositeResult(ERR_OUT_OF_MEMORY, 0) == -294912000, "0xEE6C0000");
static_assert(CompositeResult(ERR_OUT_OF_MEMORY, 0xFFFF) == -294846465, "0xEE6CFFFF");
static_assert(CompositeErrorNumber(CompositeResult(ERR_OUT_OF_MEMORY, 7)) == ERR_OUT_OF_MEMORY,
              "error number back from a composite result");
#endif

#undef TAV_CONSTANT
#undef TAV_INLINE
#undef TAV_CAST

#endif
