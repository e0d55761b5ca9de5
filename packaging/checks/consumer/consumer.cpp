// Someone else's program, built against an installed tavrunpack (through
// find_package or pkg-config): the conversion from libtavconvert, the host
// interface's headers, and the installed module, loaded at run time.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include <tavrunpack/convert/run_list.h>
#include <tavrunpack/host/tav_host.h>
#include <tavrunpack/host/tav_messages.h>
#include <tavrunpack/host/tav_version.h>

int main() {
    const int32_t runList[] = {0, 3, 9, RUN_LIST_END};
    uint8_t line[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    // Index 1 makes the transition at 3 start the ones and the one at 9 end them, so the bits 000
    // 111111, padded with zeros to 16, give 0x1F 0x80. The third byte must keep its 0xA5, which
    // shows that nothing was written past the two bytes reported.
    size_t written = ConvertRunList(runList, 4, 1, line, sizeof line);
    if (written != 2 || line[0] != 0x1F || line[1] != 0x80 || line[2] != 0xA5) {
        std::fprintf(stderr, "consumer: [0, 3, 9, -1] converted to %zu bytes %02X %02X\n", written, line[0], line[1]);
        return 1;
    }
    if (std::strcmp(TAV_VERSION_STRING, PACKAGE_VERSION) != 0) {
        std::fprintf(stderr, "consumer: headers of %s in package %s\n", TAV_VERSION_STRING, PACKAGE_VERSION);
        return 1;
    }
    void* module = dlopen(PACKAGE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "consumer: %s\n", dlerror());
        return 1;
    }
    TavMainProc tavMain = nullptr;
    void* entry = dlsym(module, "TavMain");
    // ISO C++ need not support a cast from an object pointer to a function pointer, so the bytes
    // are copied.
    std::memcpy(&tavMain, &entry, sizeof tavMain);
    // The query is sent with a null context, so no instance has to be built. A missing TavMain
    // gives -1, which the check for 48 below rejects too.
    int32_t size = tavMain == nullptr ? -1 : tavMain(nullptr, MSG_GET_INSTANCE_SIZE, 0, 0);
    dlclose(module);
    if (size < 48) {
        std::fprintf(stderr, "consumer: the installed module answers %d for its instance size\n", size);
        return 1;
    }
    std::printf("consumer: tavrunpack %s, conversion and module as installed\n", TAV_VERSION_STRING);
    return 0;
}
