#include <windows.h>

#include "testhost/module_loader.h"

#ifndef TAV_DEFAULT_MODULE_PATH
#define TAV_DEFAULT_MODULE_PATH "tavrunpack.dll"
#endif

bool LoadModule(const std::string& path, LoadedModule& module, std::string& error) {
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) {
        error = "cannot load module " + path + ": error " + std::to_string(GetLastError());
        return false;
    }
    FARPROC entry = GetProcAddress(handle, "TavMain");
    if (entry == nullptr) {
        error = "module " + path + " has no TavMain";
        FreeLibrary(handle);
        return false;
    }
    module.native = handle;
    module.tavMain = reinterpret_cast<TavMainProc>(reinterpret_cast<void*>(entry));
    return true;
}

void UnloadModule(LoadedModule& module) {
    if (module.native != nullptr) FreeLibrary(static_cast<HMODULE>(module.native));
    module = LoadedModule{};
}

Word ModuleHandleOf(const LoadedModule& module) { return reinterpret_cast<Word>(module.native); }

std::string DefaultModulePath() { return TAV_DEFAULT_MODULE_PATH; }
