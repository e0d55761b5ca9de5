#include "tests/module_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>

LoadedModule& Module() {
    static LoadedModule module = [] {
        LoadedModule loaded;
        std::string error;
        if (!LoadModule(DefaultModulePath(), loaded, error)) {
            ADD_FAILURE() << error;
            std::abort();
        }
        return loaded;
    }();
    return module;
}

FreshModule::FreshModule() {
    static std::atomic<int> copies{0};
    std::filesystem::path original(DefaultModulePath());
    std::filesystem::path copy = std::filesystem::temp_directory_path() /
                                 ("tavfresh-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                                  "-" + std::to_string(copies++) + "-" + original.filename().string());
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    path_ = copy.string();
    std::string error;
    if (!LoadModule(path_, module_, error)) ADD_FAILURE() << error;
}

FreshModule::~FreshModule() {
    UnloadModule(module_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}
