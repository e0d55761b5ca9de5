// The C interface of the conversion: the one C-linkage entry over
// ConvertRunList, so that the C++ header's templates and tables stay out of
// a C program's way.
#include "convert/tav_convert.h"

#include "convert/run_list.h"

extern "C" size_t TavConvertRunList(const void* runList, size_t elementCount, size_t firstIndex, uint8_t* output,
                                    size_t outputCapacity) {
    if (runList == nullptr || output == nullptr) return 0;
    return ConvertRunList(runList, elementCount, firstIndex, output, outputCapacity);
}
