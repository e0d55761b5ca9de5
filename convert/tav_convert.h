/* The run-list conversion for C programs and other languages' foreign-
 * function interfaces: one function with C linkage and the platform's
 * default calling convention, in plain C99 (and C++11). It does the work of
 * ConvertRunList (convert/run_list.h): pure, no allocation, no state, no
 * failure.
 *
 * Run list: signed 32-bit little-endian elements, at any alignment.
 *
 *   element 0      a transition only in the opposite polarity (firstIndex 0)
 *   element 1 ...  pixel positions where the colour changes
 *   last           -1, which alone ends the list
 *
 * Runs alternate colour 0, 1, 0, ... from colour 0 at pixel 0; colour 0 is a
 * 0 bit. Packed line: pixel x is bit 7 - (x mod 8) of byte x / 8. The run
 * from the last transition L on is not drawn, so exactly ceil(L / 8) bytes
 * are written (L clamped to what the output holds): a caller that wants a
 * whole line of W pixels ends the list with W, and clears the bytes beyond.
 *
 * Hostile lists are drawn as far as they are sound: a list without -1 ends
 * at its last element, a position below the one before counts as equal to
 * it, nothing beyond outputCapacity is written and no element past
 * elementCount is read. */
#ifndef TAV_CONVERT_H
#define TAV_CONVERT_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

/* The element firstIndex names: the first transition. */
#define TAV_CONVERT_NORMAL_POLARITY 1u   /* element 0 is not read */
#define TAV_CONVERT_OPPOSITE_POLARITY 0u /* element 0 is a transition too */

#ifdef __cplusplus
extern "C" {
#endif

/* Converts the run list of elementCount elements at runList, transitions
 * from element firstIndex on, into output, which holds outputCapacity
 * bytes. Returns the bytes written. A null runList converts as an empty
 * list and a null output as one of no bytes: nothing is read or written,
 * and the result is 0. */
size_t TavConvertRunList(const void* runList, size_t elementCount, size_t firstIndex, uint8_t* output,
                         size_t outputCapacity);

#ifdef __cplusplus
}
#endif

#endif
