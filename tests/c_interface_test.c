/* The conversion's C interface from a C99 program: a table of lists in both
 * polarities, cut by the output's capacity, unterminated, descending and at
 * an odd address, with null pointers, each against the bytes it must give;
 * bytes past those written stay as they were. */
#include <stdio.h>
#include <string.h>

#include "convert/tav_convert.h"

#define MAX_ELEMENTS 8
#define GUARD 0xA5

/* Check compares `written` bytes against `bytes`, so `written` can be at most 4, and `elements` at
   most MAX_ELEMENTS. */
struct Case {
    const char* name;
    int32_t list[MAX_ELEMENTS];
    size_t elements;
    size_t firstIndex;
    size_t capacity;
    size_t written;
    uint8_t bytes[4];
};

/* Positions toggle the colour: {0, 3, 9} sets pixels 3 to 8, giving 0x1F 0x80. A position that
   falls counts as the one before it, so in {0, 3, 9, 5, 12} the 5 acts as 9, pixels 9 to 11 are
   set too, and the result is 0x1F 0xF0. */
static const struct Case cases[] = {
    {"normal polarity", {0, 3, 9, -1}, 4, TAV_CONVERT_NORMAL_POLARITY, 4, 2, {0x1F, 0x80}},
    {"opposite polarity", {0, 3, 9, -1}, 4, TAV_CONVERT_OPPOSITE_POLARITY, 4, 2, {0xE0, 0x00}},
    {"opposite polarity, element 0 a transition", {2, 3, 9, -1}, 4, TAV_CONVERT_OPPOSITE_POLARITY, 4, 2, {0x20, 0x00}},
    {"element 0 unread in normal polarity", {7, 3, 9, -1}, 4, TAV_CONVERT_NORMAL_POLARITY, 4, 2, {0x1F, 0x80}},
    {"ended by the width", {0, 4, 16, -1}, 4, TAV_CONVERT_NORMAL_POLARITY, 4, 2, {0x0F, 0xFF}},
    {"cut by the capacity", {0, 4, 30, -1}, 4, TAV_CONVERT_NORMAL_POLARITY, 2, 2, {0x0F, 0xFF}},
    {"no terminator", {0, 3, 9}, 3, TAV_CONVERT_NORMAL_POLARITY, 4, 2, {0x1F, 0x80}},
    {"descending position", {0, 3, 9, 5, 12, -1}, 6, TAV_CONVERT_NORMAL_POLARITY, 4, 2, {0x1F, 0xF0}},
    {"nothing but the end", {0, -1}, 2, TAV_CONVERT_NORMAL_POLARITY, 4, 0, {0}},
    {"no elements", {0}, 0, TAV_CONVERT_NORMAL_POLARITY, 4, 0, {0}},
};

/* Returns 1 on a mismatch, so that main can add up the failures. */
static int Check(const struct Case* c, size_t offset) {
    /* The spare byte makes room for offset 1. At least one of the two offsets leaves the elements
       off a 4-byte boundary. */
    unsigned char storage[MAX_ELEMENTS * 4 + 1];
    uint8_t output[8];
    size_t written, i;
    memcpy(storage + offset, c->list, c->elements * 4);
    /* The output is larger than any capacity in the table, so a write past the capacity lands on a
       guard byte. */
    memset(output, GUARD, sizeof output);
    written = TavConvertRunList(storage + offset, c->elements, c->firstIndex, output, c->capacity);
    if (written != c->written || memcmp(output, c->bytes, c->written) != 0) {
        fprintf(stderr, "%s (offset %zu): %zu bytes %02X %02X, want %zu bytes %02X %02X\n", c->name, offset,
                written, output[0], output[1], c->written, c->bytes[0], c->bytes[1]);
        return 1;
    }
    /* Starts at `written`, not at the capacity: unused room within the capacity must stay
       untouched as well. */
    for (i = written; i < sizeof output; ++i) {
        if (output[i] != GUARD) {
            fprintf(stderr, "%s (offset %zu): byte %zu written\n", c->name, offset, i);
            return 1;
        }
    }
    return 0;
}

int main(void) {
    static const int32_t list[] = {0, 3, 9, -1};
    uint8_t output[2] = {GUARD, GUARD};
    size_t i;
    int failures = 0;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        failures += Check(&cases[i], 0);
        failures += Check(&cases[i], 1);
    }
    /* The count and capacity are both nonzero, so only the null pointer can make the result 0. */
    if (TavConvertRunList(NULL, 4, 1, output, sizeof output) != 0 || output[0] != GUARD) {
        fprintf(stderr, "a null list wrote to the output\n");
        failures++;
    }
    if (TavConvertRunList(list, 4, 1, NULL, 2) != 0) {
        fprintf(stderr, "a null output was written to\n");
        failures++;
    }
    /* A nonzero exit status tells the test runner of the failure. */
    if (failures != 0) return 1;
    printf("c_interface: %zu lists at two alignments, and null pointers\n", sizeof cases / sizeof cases[0]);
    return 0;
}
