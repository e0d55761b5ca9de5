#include <dlfcn.h>

#include "testhost/module_loader.h"

#ifndef TAV_DEFAULT_MODULE_PATH
#define TAV_DEFAULT_MODULE_PATH "libtavrunpack.so"
#endif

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

// dlsym on the module's handle searches the module and then the libraries
// it needs, in load order: the first that defines the name is the default
// library the module's services were bound to (the module itself exports
// only TavMain).
void* FindDefaultLibraryExport(const LoadedModule& module, const char* name) {
    if (module.native == nullptr) return nullptr;
    dlerror();
    return dlsym(module.native, name);
}

std::string DefaultLibraryPath(const LoadedModule& module) {
    Dl_info info{};
    void* service = FindDefaultLibraryExport(module, "DefaultProc");
    if (service == nullptr || dladdr(service, &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

void KeepDefaultLibraryLoaded(const LoadedModule& module) {
    std::string path = DefaultLibraryPath(module);
    // A reference of our own, never given back; RTLD_NOLOAD: only the copy
    // already loaded.
    if (!path.empty()) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

std::string DefaultModulePath() { return TAV_DEFAULT_MODULE_PATH; }
