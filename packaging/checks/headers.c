/* Compiled as C99, C11, C++11 and C++14 with every warning an error: the
 * public headers must be taken as they are by any host's compiler. */
#include "host/tav_host.h"
#include "host/tav_messages.h"
#include "host/tav_version.h"
#include "convert/tav_convert.h"
/* Each header twice: guarded. */
#include "host/tav_host.h"
#include "host/tav_messages.h"
#include "convert/tav_convert.h"

#ifdef __cplusplus
#define CHECK_NULL nullptr
#else
#define CHECK_NULL ((void*)0)
#endif

TAV_STATIC_ASSERT(MSG_DATA == 1538 && MSG_BEGIN == 1536 && MSG_END == 1331, data_messages);
TAV_STATIC_ASSERT(MSG_GET_INSTANCE_SIZE == 0x502 && MSG_GET_MODULE_HANDLE == 0x221, queries);
TAV_STATIC_ASSERT(MSG_DECLARE_ATTRIBUTE == 0x300 && MSG_ATTRIBUTE_VALUE == 0x321, attributes);
TAV_STATIC_ASSERT(MSG_INIT_ATTRIBUTES == 0x523 && MSG_FLAG_SUBSTITUTED == 0x1000, attribute_protocol);
TAV_STATIC_ASSERT(TAG_IMAGE_WIDTH == 256 && TAG_PHOTOMETRIC == 262 && TAG_COMPRESSION == 259, tags);
TAV_STATIC_ASSERT(ERR_OUT_OF_MEMORY == -4500 && OUTPUT_CHUNK_MAX == 32000, limits);
TAV_STATIC_ASSERT(TAV_VERSION == TAV_VERSION_MAJOR * 10000 + TAV_VERSION_MINOR * 100 + TAV_VERSION_PATCH,
                  version_number);

static int32_t TAV_API CheckLink(Word handle, uint32_t message, Word arg, Word data) {
    (void)handle;
    (void)message;
    (void)arg;
    (void)data;
    return 0;
}

/* The conversion's C interface, as a C program or a foreign-function
 * interface declares its pointer. */
TAV_STATIC_ASSERT(TAV_CONVERT_NORMAL_POLARITY == 1u && TAV_CONVERT_OPPOSITE_POLARITY == 0u, polarities);
typedef size_t (*CheckConvertProc)(const void*, size_t, size_t, uint8_t*, size_t);
CheckConvertProc CheckConvert(void);
CheckConvertProc CheckConvert(void) { return TavConvertRunList; }

/* A host's uses of every declaration: a link in its slot, the entry point's
 * type, the results' parts. */
int32_t CheckHost(FilterContext* context, TavMainProc entry);
int32_t CheckHost(FilterContext* context, TavMainProc entry) {
    int32_t failure = CompositeResult(ERR_OUT_OF_MEMORY, 7);
    uint32_t message = MSG_ATTRIBUTE_VALUE | MSG_FLAG_SUBSTITUTED;
    const char* version = TAV_VERSION_STRING;
    context->controlProc = CheckLink;
    context->controlHandle = 0;
    context->instanceOffset = sizeof(FilterContext);
    context->filterId = 7;
    context->reportProc = CheckLink;
    context->reportHandle = 0;
    context->outputProc = CheckLink;
    context->outputHandle = 1;
    if (entry == CHECK_NULL || version[0] == '\0') return 0;
    if (CompositeErrorNumber(failure) != ERR_OUT_OF_MEMORY || CompositeFilterId(failure) != 7) return -1;
    if (MessageCode(message | 0x10000u) != 0x1321u) return -1;
    return entry(context, MSG_GET_INSTANCE_SIZE, 0, 0) + DefaultProc(context, MSG_END, 0, 0);
}
