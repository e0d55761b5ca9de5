/* A complete toolkit host in C, written from docs/integration.md alone: it
 * loads the filter module, gives one filter instance its context and
 * storage, and puts one image through it: declaration, announced values,
 * MSG_BEGIN, lines sent whole and in chunks, packed lines collected from
 * their pieces, MSG_END. Every line that comes back is checked pixel by
 * pixel against its run list.
 *
 *   host [MODULE]     MODULE: the module's path (default: libtavrunpack.so
 *                     on Linux, tavrunpack.dll on Windows)
 *
 * Exit status 0 when everything the module did was as documented, 1 when it
 * was not, 2 when the module cannot be loaded. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* dlopen under -std=c99 */
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/tav_host.h"
#include "host/tav_messages.h"
#include "host/tav_version.h"

/* Wider than one output piece: each line comes back as 32000 + 13 bytes. */
#define WIDTH 256100
#define BYTES_PER_LINE ((WIDTH + 7) / 8)
#define FILTER_ID 3
/* Chunk size for the long line: any byte count works, not only whole
 * elements, as long as the terminator arrives whole in the final chunk. */
#define CHUNK_BYTES 4001

/* ---- The host's links: what they were told ---- */

struct Declarations {
    int declared[3];     /* per attribute: declared as a LONG */
    int32_t defaults[3]; /* the filter's own values */
    int count;
};

struct Reports {
    int32_t photometric, compression;
    int count;
};

struct Output {
    uint8_t line[BYTES_PER_LINE]; /* the line being collected */
    uint32_t filled;              /* its bytes received so far */
    unsigned pieces, lines;
    int tooLong; /* a piece beyond the line or over OUTPUT_CHUNK_MAX */
};

static int AttributeIndex(uint32_t tag) {
    return tag == TAG_IMAGE_WIDTH ? 0 : tag == TAG_PHOTOMETRIC ? 1 : tag == TAG_COMPRESSION ? 2 : -1;
}

/* Control link: the filter declares each attribute (arg 1; data: the tag in
 * the low 16 bits, its field type in the high 16) and gives its own value
 * (arg: the tag; data: the value). */
static int32_t TAV_API ControlLink(Word handle, uint32_t message, Word arg, Word data) {
    struct Declarations* declarations = (struct Declarations*)handle;
    if (message == MSG_DECLARE_ATTRIBUTE) {
        int index = AttributeIndex((uint32_t)(data & 0xFFFFu));
        if (index >= 0 && arg == 1 && (data >> 16 & 0xFFFFu) == TIFF_TYPE_LONG) declarations->declared[index] = 1;
    } else if (message == MSG_ATTRIBUTE_VALUE) {
        int index = AttributeIndex((uint32_t)(arg & 0xFFFFu));
        if (index >= 0) declarations->defaults[index] = (int32_t)(uint32_t)data;
    }
    declarations->count++;
    return 0;
}

/* Report link: told the values the filter replaces by its own. */
static int32_t TAV_API ReportLink(Word handle, uint32_t message, Word arg, Word data) {
    struct Reports* reports = (struct Reports*)handle;
    if (MessageCode(message) == MSG_ATTRIBUTE_VALUE) {
        if ((arg & 0xFFFFu) == TAG_PHOTOMETRIC) reports->photometric = (int32_t)(uint32_t)data;
        if ((arg & 0xFFFFu) == TAG_COMPRESSION) reports->compression = (int32_t)(uint32_t)data;
    }
    reports->count++;
    return 0;
}

/* Output link: MSG_DATA, arg the piece's byte count, data its address. The
 * pieces of a line arrive one after another; the line is complete when
 * BYTES_PER_LINE bytes have come. The bytes are the filter's only until the
 * link returns: copy them. */
static int32_t TAV_API OutputLink(Word handle, uint32_t message, Word arg, Word data) {
    struct Output* output = (struct Output*)handle;
    uint32_t count = (uint32_t)arg;
    if (message != MSG_DATA || count == 0 || count > OUTPUT_CHUNK_MAX || count > BYTES_PER_LINE - output->filled) {
        output->tooLong = 1;
        return -1; /* a negative result stops the line */
    }
    memcpy(output->line + output->filled, (const void*)data, count);
    output->filled += count;
    output->pieces++;
    return 0;
}

/* ---- Run lists and the pixels they stand for ---- */

/* Pixel x of a packed line: bit 7 - x % 8 of byte x / 8, 1 for colour 1. */
static int PixelOf(const uint8_t* line, int32_t x) { return line[x / 8] >> (7 - x % 8) & 1; }

/* Whether a collected line holds what the run list says, in normal
 * polarity: the elements from 1 on are the positions where the colour
 * changes, starting with colour 0 at pixel 0; the run that starts at the
 * last position is not drawn, so its pixels and those beyond the width are
 * 0. */
static int LineMatches(const struct Output* output, const int32_t* runList) {
    size_t next = 1, end = 1;
    int32_t last, x;
    int colour = 0;
    if (output->filled != BYTES_PER_LINE) return 0;
    while (runList[end] != TAV_RUN_LIST_END) end++;
    last = end > 1 ? runList[end - 1] : 0;
    for (x = 0; x < 8 * BYTES_PER_LINE; ++x) {
        while (next < end && runList[next] <= x) {
            colour ^= 1;
            next++;
        }
        if (PixelOf(output->line, x) != (x < last ? colour : 0)) return 0;
    }
    return 1;
}

/* ---- Loading the module ---- */

static TavMainProc LoadFilterModule(const char* path, void** module) {
    TavMainProc entry = NULL;
#if defined(_WIN32)
    FARPROC found;
    *module = LoadLibraryA(path);
    if (*module == NULL) return NULL;
    found = GetProcAddress((HMODULE)*module, "TavMain");
    if (found != NULL) memcpy(&entry, &found, sizeof entry); /* one function pointer type to another */
#else
    void* found;
    *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (*module == NULL) return NULL;
    found = dlsym(*module, "TavMain");
    if (found != NULL) memcpy(&entry, &found, sizeof entry); /* as POSIX allows for dlsym */
#endif
    return entry;
}

/* ---- Driving one image ---- */

static int failures = 0;

static void Expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "host: %s\n", what);
        failures++;
    }
}

/* A negative result is a failure: a composite result of the filter's own, or
 * what a link or DefaultProc returned. */
static int32_t Checked(int32_t result, const char* message) {
    if (result < 0) {
        if (CompositeErrorNumber(result) == ERR_OUT_OF_MEMORY) {
            /* Either an allocation failed or, for MSG_DATA, no line buffer
             * was held (no MSG_BEGIN, or one that failed, or after MSG_END). */
            fprintf(stderr, "host: %s: ERR_OUT_OF_MEMORY in filter %u (result 0x%08lX): "
                    "out of memory, or MSG_DATA with no line buffer\n", message,
                    (unsigned)CompositeFilterId(result), (unsigned long)(uint32_t)result);
        } else {
            fprintf(stderr, "host: %s failed with %ld\n", message, (long)result);
        }
        failures++;
    }
    return result;
}

/* Sends one line's run list in chunks of at most `chunkBytes`; the final
 * chunk always holds the whole terminator. Each chunk's length goes in the
 * low 16 bits of the argument, its address in the data word. */
static void SendRunList(TavMainProc tavMain, FilterContext* context, const int32_t* runList,
                        size_t elements, size_t chunkBytes) {
    const uint8_t* bytes = (const uint8_t*)runList;
    size_t remaining = elements * sizeof(int32_t);
    while (remaining > 0) {
        size_t count = remaining > chunkBytes + sizeof(int32_t) ? chunkBytes : remaining;
        Checked(tavMain(context, MSG_DATA, (Word)count, (Word)bytes), "MSG_DATA");
        bytes += count;
        remaining -= count;
    }
}

static void ExpectLine(struct Output* output, const int32_t* runList, unsigned pieces, const char* what) {
    Expect(output->pieces == pieces, what);
    Expect(LineMatches(output, runList), what);
    output->filled = 0;
    output->pieces = 0;
    output->lines++;
}

int main(int argc, char** argv) {
#if defined(_WIN32)
    const char* path = argc > 1 ? argv[1] : "tavrunpack.dll";
#else
    const char* path = argc > 1 ? argv[1] : "libtavrunpack.so";
#endif
    /* Line 1: runs of colour 1 at 3..8 and 40000..256098; the run from the
     * last position on is not drawn. Line 2: no transition, all colour 0.
     * Line 3: a change every 7 pixels, 146 KB of run list. */
    static const int32_t line1[] = {0, 3, 9, 40000, WIDTH - 1, TAV_RUN_LIST_END};
    static const int32_t line2[] = {0, TAV_RUN_LIST_END};
    static int32_t line3[WIDTH / 7 + 3];
    static struct Output output;
    struct Declarations declarations;
    struct Reports reports;
    FilterContext* context;
    void* module = NULL;
    TavMainProc tavMain;
    Word moduleHandle = 0;
    int32_t instanceSize;
    size_t elements = 0;
    int32_t x;

    tavMain = LoadFilterModule(path, &module);
    if (tavMain == NULL) {
        fprintf(stderr, "host: cannot load %s or find its TavMain\n", path);
        return 2;
    }

    /* Two queries, answered at once; neither needs a context. The module
     * handle is written into the slot whose address the data word holds. */
    instanceSize = tavMain(NULL, MSG_GET_INSTANCE_SIZE, 0, 0);
    Expect(instanceSize >= 48, "MSG_GET_INSTANCE_SIZE answers at least 48");
    Expect(tavMain(NULL, MSG_GET_MODULE_HANDLE, 0, (Word)&moduleHandle) == 0 && moduleHandle != 0,
           "MSG_GET_MODULE_HANDLE stores the module's handle");
#if defined(_WIN32)
    Expect(moduleHandle == (Word)module, "the module handle is the HMODULE");
#endif
    if (instanceSize < 48) return 1;

    /* The context and the instance's storage in one block, the storage right
     * after the context. */
    context = (FilterContext*)calloc(1, sizeof(FilterContext) + (size_t)instanceSize);
    if (context == NULL) return 1;
    memset(&declarations, 0, sizeof declarations);
    memset(&reports, 0, sizeof reports);
    context->controlProc = ControlLink;
    context->controlHandle = (Word)&declarations;
    context->instanceOffset = sizeof(FilterContext);
    context->filterId = FILTER_ID;
    context->reportProc = ReportLink;
    context->reportHandle = (Word)&reports;
    context->outputProc = OutputLink;
    context->outputHandle = (Word)&output;

    /* Declaration: six calls to the control link. */
    Checked(tavMain(context, MSG_INIT_ATTRIBUTES, 0, 0), "MSG_INIT_ATTRIBUTES");
    Expect(declarations.count == 6 && declarations.declared[0] && declarations.declared[1] &&
               declarations.declared[2],
           "the filter declares width, photometric interpretation and compression");
    Expect(declarations.defaults[0] == 2560 && declarations.defaults[1] == 0 && declarations.defaults[2] == 1,
           "the filter's own values are 2560, 0 and 1");

    /* The image's values: width, 0 is white, uncompressed. The filter records
     * them; the last two go to the report link and on as its own values. */
    Checked(tavMain(context, MSG_ATTRIBUTE_VALUE, TAG_IMAGE_WIDTH, WIDTH), "width");
    Checked(tavMain(context, MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 0), "photometric interpretation");
    Checked(tavMain(context, MSG_ATTRIBUTE_VALUE, TAG_COMPRESSION, 1), "compression");
    Expect(reports.count == 2 && reports.photometric == 0 && reports.compression == 1,
           "the report link hears photometric interpretation and compression");

    int32_t begun = Checked(tavMain(context, MSG_BEGIN, 0, 0), "MSG_BEGIN");
    if (begun >= 0) {
        /* Line 1 in three chunks of 5, 7 and 12 bytes: nothing comes back
         * before the final one. */
        Checked(tavMain(context, MSG_DATA, 5, (Word)line1), "MSG_DATA");
        Checked(tavMain(context, MSG_DATA, 7, (Word)((const uint8_t*)line1 + 5)), "MSG_DATA");
        Expect(output.filled == 0, "no output before a line's final chunk");
        Checked(tavMain(context, MSG_DATA, sizeof line1 - 12, (Word)((const uint8_t*)line1 + 12)), "MSG_DATA");
        ExpectLine(&output, line1, 2, "line 1 comes back in two pieces, pixels as sent");

        /* Line 2 whole, in one MSG_DATA. */
        Checked(tavMain(context, MSG_DATA, sizeof line2, (Word)line2), "MSG_DATA");
        ExpectLine(&output, line2, 2, "line 2 comes back all 0");

        /* Line 3 is longer than one MSG_DATA can carry (65535 bytes). */
        line3[elements++] = 0;
        for (x = 7; x < WIDTH; x += 7) line3[elements++] = x;
        line3[elements++] = TAV_RUN_LIST_END;
        SendRunList(tavMain, context, line3, elements, CHUNK_BYTES);
        ExpectLine(&output, line3, 2, "line 3 in chunks of 4001 bytes, pixels as sent");
    }
    /* MSG_END releases what the image held. It follows every MSG_BEGIN,
     * whatever that returned: one that DefaultProc failed holds the line
     * buffer all the same, and MSG_END on a record that holds nothing
     * releases nothing. */
    Checked(tavMain(context, MSG_END, 0, 0), "MSG_END");
    Expect(!output.tooLong, "every piece within its line and at most 32000 bytes");

    printf("host: %s (headers %s), instance size %ld bytes: %u lines of %d pixels, %s\n", path,
           TAV_VERSION_STRING, (long)instanceSize, output.lines, WIDTH, failures == 0 ? "as sent" : "WRONG");
    /* Like a toolkit, the host keeps the module (and the default library it
     * bound to) loaded until the process ends. */
    free(context);
    return failures == 0 ? 0 : 1;
}
