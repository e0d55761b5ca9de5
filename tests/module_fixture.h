// The module under test, loaded once per test program as a host loads it,
// fresh copies of it for tests that need the module's state as at load, and
// the fixture most module tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dfltn/tavdfltn_controls.h"
#include "host/tav_messages.h"
#include "testhost/test_host.h"

// The module loaded from its built path; loaded on first use.
LoadedModule& Module();

// A copy of the module file loaded under another name: its own attribute
// table and module handle, as in a process that has just loaded the module.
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

// Every call of the allocation services while it lives.
struct ServiceLog {
    struct Call {
        TavService service;
        uint32_t size;
        void* pointer;
    };
    std::vector<Call> calls;

    ServiceLog();
    ~ServiceLog();
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;
    std::vector<Call> Of(TavService service) const;
};

struct DefaultLibraryReset {
    DefaultLibraryReset() { TavDfltnReset(); }
};

// One instance of the shared module, with DefaultProc recorded and the
// default library's counters and plans reset.
class ModuleTest : public DefaultLibraryReset, public ::testing::Test {
protected:
    TavMainProc tavMain = Module().tavMain;
    DefaultProcRecorder defaults;
    FilterInstance instance{tavMain, 7};

    // Declares the attributes and announces the values an image needs.
    void Announce(FilterInstance& target, int32_t width, int32_t photometric = 0);
    // One run list, whole, as its own MSG_DATA.
    int32_t SendLine(FilterInstance& target, const std::vector<int32_t>& list);
    // Bytes `from` to `to` of `bytes` as one MSG_DATA chunk, copied into an
    // allocation of their own that ends at a no-access page: a copy that
    // reads past its chunk faults, where in a slice of the whole list it
    // would find the next chunk's bytes, the very ones it should have had.
    static int32_t SendOwnChunk(FilterInstance& target, const std::vector<uint8_t>& bytes, size_t from, size_t to,
                                uint32_t argumentHighBits = 0);
    // The bytes of every MSG_DATA piece the output link received, in order.
    static std::vector<uint8_t> Received(const LinkRecorder& output);

    void TearDown() override;
};

inline Word AsWord(int32_t value) { return static_cast<Word>(static_cast<uint32_t>(value)); }
