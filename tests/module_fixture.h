// The module under test, loaded once per test program as a host loads it,
// and fresh copies of it for tests that need the module's state as at load.
#pragma once

#include <memory>
#include <string>

#include "testhost/test_host.h"

// The module loaded from its built path; loaded on first use.
LoadedModule& Module();

// A copy of the module file loaded under another name: its own attribute
// table and module handle, as a process that has just loaded the module.
class FreshModule {
public:
    FreshModule();
    ~FreshModule();
    FreshModule(const FreshModule&) = delete;
    FreshModule& operator=(const FreshModule&) = delete;
    TavMainProc tavMain() const { return module_.tavMain; }
    const LoadedModule& module() const { return module_; }

private:
    std::string path_;
    LoadedModule module_;
};
