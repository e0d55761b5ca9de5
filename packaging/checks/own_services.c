/* A Linux host that brings its own default library: the five services
 * defined in the host program and exported from it (-rdynamic) take the
 * place of libtavdfltn.so's for the module it loads.
 *   own_services MODULE */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/tav_host.h"
#include "host/tav_messages.h"

/* The two held counts rise on allocation and fall on release, so they must end at zero.
   buffersTaken only rises: it proves that a buffer was requested here at all, which a balance of
   zero cannot show. */
static int blocksHeld, buffersHeld, buffersTaken, defaultCalls;

void* AllocBlock(uint32_t size, uint32_t flags) {
    void* block = malloc(size);
    (void)flags;
    /* A failed allocation is not counted, since no release would balance it. */
    if (block != NULL) blocksHeld++;
    return block;
}
void* AllocBuffer(uint32_t size, uint32_t flags) {
    void* buffer = malloc(size);
    (void)flags;
    if (buffer != NULL) buffersHeld++, buffersTaken++;
    return buffer;
}
int32_t FreeBlock(void* block) {
    if (block != NULL) blocksHeld--;
    free(block);
    return 0;
}
int32_t FreeBuffer(void* buffer) {
    /* Unlike FreeBlock, this counts a null pointer too, so such a release would leave buffersHeld
       at -1 and fail the final check. */
    buffersHeld--;
    free(buffer);
    return 0;
}
int32_t DefaultProc(FilterContext* context, uint32_t message, Word arg, Word data) {
    (void)context, (void)message, (void)arg, (void)data;
    defaultCalls++;
    /* A nonzero result lets main recognize answers that came from this function rather than a
       plain 0. */
    return 7;
}

int main(int argc, char** argv) {
    static const int32_t runList[] = {0, 3, 9, TAV_RUN_LIST_END};
    void* module = argc > 1 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : NULL;
    void* entry = module != NULL ? dlsym(module, "TavMain") : NULL;
    TavMainProc tavMain;
    FilterContext* context;
    int32_t results[4];
    if (entry == NULL) {
        fprintf(stderr, "own_services: cannot load the module\n");
        return 2;
    }
    memcpy(&tavMain, &entry, sizeof tavMain);
    /* The 128 extra bytes hold the instance record, placed directly behind the context by
       instanceOffset. The zero fill leaves the context's links null. */
    context = (FilterContext*)calloc(1, sizeof(FilterContext) + 128);
    if (context == NULL) return 1;
    context->instanceOffset = sizeof(FilterContext);
    results[0] = tavMain(context, MSG_BEGIN, 0, 0);
    /* The list's 16 bytes go out as 5 and 11, which cuts the second element after its first byte,
       so the module has to join the pieces before it can read the list. */
    results[1] = tavMain(context, MSG_DATA, 5, (Word)runList); /* collected in a block */
    results[2] = tavMain(context, MSG_DATA, sizeof runList - 5, (Word)((const char*)runList + 5));
    results[3] = tavMain(context, MSG_END, 0, 0);
    free(context);
    if (results[0] != 7 || results[1] != 7 || results[2] != 7 || results[3] != 7 || defaultCalls != 4 ||
        buffersTaken != 1 || buffersHeld != 0 || blocksHeld != 0) {
        fprintf(stderr, "own_services: results %ld %ld %ld %ld, %d DefaultProc calls, %d buffers taken, "
                "%d buffers and %d blocks held\n", (long)results[0], (long)results[1], (long)results[2],
                (long)results[3], defaultCalls, buffersTaken, buffersHeld, blocksHeld);
        return 1;
    }
    printf("own_services: the module used the host's services\n");
    return 0;
}
