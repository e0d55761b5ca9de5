/*
 * Tests reach the module either through one shared load or through a private copy on disk, then
 * feed a filter instance its attributes followed by run data. Output is read back from the calls a
 * link recorder kept. ModuleTest sends MSG_END before it checks the default library's counts,
 * because blocks may rightly be held until then.
 */
#include "tests/module_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/support/guarded_memory.h"

LoadedModule& Module() {
    static LoadedModule module = [] {
        LoadedModule loaded;
        std::string error;
        if (!LoadModule(DefaultModulePath(), loaded, error)) {
            // Reports the loader's reason before aborting. Returning instead would let ModuleTest
            // build its instance from the tavMain of a module that did not load.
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
    // The clock count keeps test processes sharing the temporary directory apart, and the counter
    // keeps copies within one process apart even when two read the same tick.
    std::string unique = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                         std::to_string(copies++);
    std::filesystem::path copy = std::filesystem::temp_directory_path() /
                                 ("tavfresh-" + unique + "-" + original.filename().string());
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    path_ = copy.string();
    std::string error;
    if (!LoadModule(path_, module_, error)) ADD_FAILURE() << error;
}

FreshModule::~FreshModule() {
    // Unload comes before removal because Windows will not delete the file of a loaded module. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    UnloadModule(module_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

namespace {

void RecordService(void* user, TavService service, uint32_t size, void* pointer) {
    static_cast<ServiceLog*>(user)->calls.push_back({service, size, pointer});
}

}  // namespace

ServiceLog::ServiceLog() { TavDfltnSetServiceObserver(&RecordService, this); }

// The observer was given `this`, so it must be cleared before `calls` is destroyed. It is set to
// null, not back to an earlier observer, so logs should not overlap.
ServiceLog::~ServiceLog() { TavDfltnSetServiceObserver(nullptr, nullptr); }

std::vector<ServiceLog::Call> ServiceLog::Of(TavService service) const {
    std::vector<Call> selected;
    for (const Call& call : calls) {
        if (call.service == service) selected.push_back(call);
    }
    return selected;
}

void ModuleTest::Announce(FilterInstance& target, int32_t width, int32_t photometric) {
    target.Send(MSG_INIT_ATTRIBUTES);
    target.Send(MSG_ATTRIBUTE_VALUE, TAG_IMAGE_WIDTH, AsWord(width));
    target.Send(MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, AsWord(photometric));
    target.Send(MSG_ATTRIBUTE_VALUE, TAG_COMPRESSION, 4);
}

int32_t ModuleTest::SendLine(FilterInstance& target, const std::vector<int32_t>& list) {
    std::vector<uint8_t> bytes = RunListBytes(list);
    return target.SendChunk(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int32_t ModuleTest::SendOwnChunk(FilterInstance& target, const std::vector<uint8_t>& bytes, size_t from, size_t to,
                                 uint32_t argumentHighBits) {
    // Requires from <= to <= bytes.size(), since the unsigned difference would wrap. From 4 to 10
    // gives a block of 6 bytes.
    GuardedBlock chunk(bytes.data() + from, to - from);
    return target.SendChunk(chunk.data(), static_cast<uint32_t>(chunk.size()), argumentHighBits);
}

std::vector<uint8_t> ModuleTest::Received(const LinkRecorder& output) {
    std::vector<uint8_t> bytes;
    for (const LinkCall& call : output.calls) bytes.insert(bytes.end(), call.bytes.begin(), call.bytes.end());
    return bytes;
}

void ModuleTest::TearDown() {
    // Whatever a test did, nothing of the filter's may stay held once its
    // image has ended.
    instance.Send(MSG_END);
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BLOCK).held, 0u);
    EXPECT_EQ(TavDfltnCounts(TAV_FAMILY_BUFFER).held, 0u);
    EXPECT_EQ(TavDfltnMisuses(), 0u);
}
