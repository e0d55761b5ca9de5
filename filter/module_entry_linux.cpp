// On Linux a module's handle is its base address: saved once, at load.
#include <dlfcn.h>

#include "filter/module_handle.h"

namespace {

__attribute__((constructor)) void SaveModuleHandle() {
    Dl_info info{};
    if (moduleHandle == 0 && dladdr(reinterpret_cast<void*>(&SaveModuleHandle), &info) != 0) {
        moduleHandle = reinterpret_cast<Word>(info.dli_fbase);
    }
}

}  // namespace
