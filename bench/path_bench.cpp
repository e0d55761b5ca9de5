// The whole path as a host drives it: the module loaded at run time,
// attributes announced, MSG_BEGIN, then every line as MSG_DATA.
#include "bench/path_bench.h"

#include "bench/path_driver.h"

#include <cstring>
#include <map>
#include <vector>

#include "dfltn/tavdfltn_controls.h"
#include "host/tav_messages.h"
#include "testhost/test_host.h"

namespace {

LoadedModule module;

uint64_t Allocations() {
    return TavDfltnCounts(TAV_FAMILY_BLOCK).allocations + TavDfltnCounts(TAV_FAMILY_BUFFER).allocations;
}

}  // namespace

void PathLines(benchmark::State& state, const Workload* w, int chunks) {
    static std::map<std::string, std::string> checked;  // workload/chunks: failure, or empty
    std::string key = w->name + "/" + std::to_string(chunks);
    if (checked.find(key) == checked.end()) CheckPath(module.tavMain, *w, chunks, checked[key]);
    if (!checked[key].empty()) {
        state.SkipWithError(checked[key].c_str());
        for (auto _ : state) {}
        return;
    }
    TavDfltnReset();
    FilterInstance instance(module.tavMain);
    BeginImage(instance, *w);
    instance.Context()->outputProc = &DiscardingLink;
    const std::vector<Chunk> cut = CutLines(*w, chunks);
    const Chunk* const first = cut.data();
    // Two lines first: a line in chunks fills each of the two buffers once.
    for (size_t line = 0; line < 2; ++line) SendLine(instance, first + (line % w->LineCount()) * chunks, chunks);
    const uint32_t* order = w->order.data();
    const size_t count = w->LineCount();
    size_t next = 0;
    uint64_t allocationsBefore = Allocations();
    int32_t failures = 0;
    for (auto _ : state) {
        failures |= SendLine(instance, first + size_t(order[next]) * size_t(chunks), chunks);
        if (++next == count) next = 0;
    }
    uint64_t allocations = Allocations() - allocationsBefore;
    instance.Send(MSG_END);
    if (failures != 0) state.SkipWithError("a MSG_DATA failed");
    CountLines(state, *w);
    state.counters["allocs/line"] = double(allocations) / double(state.iterations());
}

bool LoadPathModule(std::string& error) { return LoadModule(DefaultModulePath(), module, error); }

void UnloadPathModule() { UnloadModule(module); }
