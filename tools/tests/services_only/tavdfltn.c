/* A default library as a toolkit brings its own: the five services over the
 * C heap and not one export more, none of the stand-in's test controls.
 * tavrun's tests bind the module to it in place of the stand-in, on Linux
 * by the library search path, on Windows by the folder of the program. */
#include <stdlib.h>

#include "host/tav_host.h"

#if defined(_WIN32)
#define SERVICE /* exported by ordinal through services_only.def */
#else
#define SERVICE __attribute__((visibility("default")))
#endif

SERVICE void* TAV_API AllocBlock(uint32_t size, uint32_t flags) {
    (void)flags;
    return malloc(size != 0 ? size : 1);
}

SERVICE void* TAV_API AllocBuffer(uint32_t size, uint32_t flags) {
    (void)flags;
    return malloc(size != 0 ? size : 1);
}

SERVICE int32_t TAV_API FreeBlock(void* block) {
    free(block);
    return 0;
}

SERVICE int32_t TAV_API FreeBuffer(void* buffer) {
    free(buffer);
    return 0;
}

SERVICE int32_t TAV_API DefaultProc(FilterContext* context, uint32_t message, Word arg, Word data) {
    (void)context;
    (void)message;
    (void)arg;
    (void)data;
    return 0;
}
