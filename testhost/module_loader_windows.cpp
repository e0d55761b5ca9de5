// Loading the filter module on Windows as a toolkit does: LoadLibrary, then
// TavMain by name. The module's imports from tavdfltn.dll bind to the copy
// that the host program already has loaded, else to the one Windows finds
// first from the program's folder, wherever the module file lies.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "testhost/module_loader.h"

#ifndef TAV_MODULE_FILE
#define TAV_MODULE_FILE "tavrunpack.dll"
#endif

namespace {

// The default library the module imports its services from.
constexpr const char* kDefaultLibraryFile = "tavdfltn.dll";

// The system's own words for a Windows error, with its number; `subject`
// in place of the %1 that some of them hold (the inserts are not given to
// FormatMessage, which would read as many arguments as a message names).
std::string SystemErrorText(DWORD error, const std::string& subject) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message(text != nullptr ? text : "", length);
    if (text != nullptr) LocalFree(text);
    // The system's messages end in a full stop and a line break.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    for (size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1", at + subject.size())) {
        message.replace(at, 2, subject);
    }
    char number[32];
    std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(error));
    return message.empty() ? std::string(number) : message + " (" + number + ")";
}

}  // namespace

bool LoadModule(const std::string& path, LoadedModule& module, std::string& error) {
    std::string windowsPath = path;  // LoadLibrary wants backslashes in a path
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    HMODULE handle = LoadLibraryA(windowsPath.c_str());
    if (handle == nullptr) {
        error = "cannot load module " + path + ": " + SystemErrorText(GetLastError(), path);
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

// The module imports the services from tavdfltn.dll, which is in the
// process once the module is loaded.
void* FindDefaultLibraryExport(const LoadedModule& module, const char* name) {
    if (module.native == nullptr) return nullptr;
    HMODULE library = GetModuleHandleA(kDefaultLibraryFile);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}

std::string DefaultLibraryPath(const LoadedModule& module) {
    HMODULE library = module.native != nullptr ? GetModuleHandleA(kDefaultLibraryFile) : nullptr;
    if (library == nullptr) return "";
    char path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(library, path, sizeof path);
    return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
}

void KeepDefaultLibraryLoaded(const LoadedModule& module) {
    HMODULE library = nullptr;
    if (module.native != nullptr) GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, kDefaultLibraryFile, &library);
}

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
