// Message numbers the filter receives through TavMain and sends through the
// context's links, and the filter's result conventions. The low 16 bits of a
// message choose its handling; the upper bits travel on untouched.
#pragma once

#include <cstdint>

inline constexpr uint32_t MSG_DECLARE_ATTRIBUTE = 768;   // out, to controlProc
inline constexpr uint32_t MSG_ATTRIBUTE_VALUE = 801;     // in, and out to controlProc and reportProc
inline constexpr uint32_t MSG_GET_MODULE_HANDLE = 545;   // in: answered, not passed on
inline constexpr uint32_t MSG_GET_INSTANCE_SIZE = 1282;  // in: answered, not passed on
inline constexpr uint32_t MSG_INIT_ATTRIBUTES = 1315;
inline constexpr uint32_t MSG_END = 1331;
inline constexpr uint32_t MSG_BEGIN = 1536;
inline constexpr uint32_t MSG_DATA = 1538;  // in: a run-list chunk; out: a piece of a packed line

// Set in a value message whose data the filter replaced by its own value.
inline constexpr uint32_t MSG_FLAG_SUBSTITUTED = 0x1000;

inline constexpr uint32_t MessageCode(uint32_t message) { return message & 0xFFFFu; }

// Attribute tags (TIFF tag numbers) and the values the filter passes on.
inline constexpr uint16_t TAG_IMAGE_WIDTH = 256;
inline constexpr uint16_t TAG_COMPRESSION = 259;
inline constexpr uint16_t TAG_PHOTOMETRIC = 262;
inline constexpr uint16_t TIFF_TYPE_LONG = 4;

// The filter's own failures: a negative 16-bit error number in the high half
// of the result, the context's filterId in the low half.
inline constexpr int32_t ERR_OUT_OF_MEMORY = -4500;  // 0xEE6C

inline constexpr int32_t CompositeResult(int32_t errorNumber, uint16_t filterId) {
    return static_cast<int32_t>((static_cast<uint32_t>(errorNumber) << 16) | filterId);
}

static_assert(CompositeResult(ERR_OUT_OF_MEMORY, 0) == -294912000);
static_assert(CompositeResult(ERR_OUT_OF_MEMORY, 0xFFFF) == -294846465);

// Pieces of a packed line sent downstream are at most this long.
inline constexpr uint32_t OUTPUT_CHUNK_MAX = 32000;
