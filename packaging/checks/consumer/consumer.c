/* Someone else's C99 program, built against an installed tavrunpack
 * (through pkg-config or find_package): the conversion through its C
 * interface, beside the host interface's headers. */
#include <stdio.h>
#include <string.h>

#include <tavrunpack/convert/tav_convert.h>
#include <tavrunpack/host/tav_host.h>
#include <tavrunpack/host/tav_messages.h>
#include <tavrunpack/host/tav_version.h>

int main(void) {
    /* Three lines of 12 pixels, the last two read in the opposite polarity
     * (element 0 a transition too). */
    static const int32_t lists[3][5] = {{0, 3, 9, 12, TAV_RUN_LIST_END},
                                        {0, 3, 9, 12, TAV_RUN_LIST_END},
                                        {0, 0, 4, 12, TAV_RUN_LIST_END}};
    static const size_t firstIndex[3] = {TAV_CONVERT_NORMAL_POLARITY, TAV_CONVERT_OPPOSITE_POLARITY,
                                         TAV_CONVERT_OPPOSITE_POLARITY};
    static const uint8_t want[3][2] = {{0x1F, 0x80}, {0xE0, 0x70}, {0x0F, 0xF0}};
    int line;
    for (line = 0; line < 3; ++line) {
        uint8_t bytes[3] = {0xA5, 0xA5, 0xA5};
        size_t written = TavConvertRunList(lists[line], 5, firstIndex[line], bytes, 2);
        if (written != 2 || memcmp(bytes, want[line], 2) != 0 || bytes[2] != 0xA5) {
            fprintf(stderr, "consumer_c: line %d converted to %u bytes %02X %02X %02X\n", line, (unsigned)written,
                    bytes[0], bytes[1], bytes[2]);
            return 1;
        }
    }
    printf("consumer_c: tavrunpack %s, the conversion from C\n", TAV_VERSION_STRING);
    return 0;
}
