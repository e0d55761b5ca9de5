#include <dlfcn.h>

#include "testhost/module_loader.h"

bool LoadModule(const std::string& path, LoadedModule& module, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        std::string reason = text ? text : "unknown error";
        if (reason.rfind(path + ": ", 0) != 0) reason = path + ": " + reason;
        error = "cannot load module " + reason;
        return false;
    }
    void* entry = dlsym(handle, "TavMain");
    if (entry == nullptr) {
        error = "module " + path + " has no TavMain";
        dlclose(handle);
        return false;
    }
    module.native = handle;
    module.tavMain = reinterpret_cast<TavMainProc>(entry);
    return true;
}

void UnloadModule(LoadedModule& module) {
    if (module.native != nullptr) dlclose(module.native);
    module = LoadedModule{};
}

Word ModuleHandleOf(const LoadedModule& module) {
    Dl_info info{};
    if (module.tavMain == nullptr || dladdr(reinterpret_cast<void*>(module.tavMain), &info) == 0) return 0;
    return reinterpret_cast<Word>(info.dli_fbase);
}
