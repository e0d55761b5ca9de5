// Loading the filter module on Windows as a toolkit does: LoadLibrary, then
// TavMain by name. The module's imports from tavdfltn.dll bind to the copy
// that the host program already has loaded, wherever the module file lies.
#include <windows.h>

#include <algorithm>

#include "testhost/module_loader.h"

#ifndef TAV_MODULE_FILE
#define TAV_MODULE_FILE "tavrunpack.dll"
#endif

bool LoadModule(const std::string& path, LoadedModule& module, std::string& error) {
    std::string windowsPath = path;  // LoadLibrary wants backslashes in a path
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    HMODULE handle = LoadLibraryA(windowsPath.c_str());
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

// The module beside the running program.
std::string DefaultModulePath() {
    std::string program(MAX_PATH, '\0');
    for (;;) {
        DWORD length = GetModuleFileNameA(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) return TAV_MODULE_FILE;
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);  // truncated: try a larger buffer
    }
    size_t separator = program.find_last_of("\\/");
    return (separator == std::string::npos ? std::string() : program.substr(0, separator + 1)) +
           TAV_MODULE_FILE;
}
