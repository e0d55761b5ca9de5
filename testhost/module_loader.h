// Loading the filter module as a toolkit host does. The one place where the
// test host's Linux and Windows builds differ.
#pragma once

#include <string>

#include "host/tav_host.h"

struct LoadedModule {
    void* native = nullptr;  // dlopen handle or HMODULE
    TavMainProc tavMain = nullptr;
};

// Loads the module and finds TavMain; on failure returns false with a
// one-line reason in `error`.
bool LoadModule(const std::string& path, LoadedModule& module, std::string& error);
void UnloadModule(LoadedModule& module);

// An export, by name, of the default library that the loaded module is bound
// to, or null when that library has none: a toolkit's own default library
// brings the five services and nothing else.
void* FindDefaultLibraryExport(const LoadedModule& module, const char* name);

// The file of the default library that the loaded module is bound to, or ""
// when it cannot be told.
std::string DefaultLibraryPath(const LoadedModule& module);

// Keeps that default library loaded until the process ends, as it is for a
// host linked against it, whatever becomes of the module: the stand-in keeps
// its bookkeeping for the whole process.
void KeepDefaultLibraryLoaded(const LoadedModule& module);

// What the platform calls the module's handle: its base address on Linux,
// the HMODULE on Windows.
Word ModuleHandleOf(const LoadedModule& module);

// The module built beside the tests and tools.
std::string DefaultModulePath();
