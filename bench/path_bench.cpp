// The whole path as a host drives it: the module loaded at run time,
// attributes announced, MSG_BEGIN, then every line as MSG_DATA.
#include "bench/path_bench.h"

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

// The MSG_DATA chunks of every line, cut before anything is timed, so that
// the timing holds no arithmetic of the benchmark's own.
struct Chunk {
    const uint8_t* bytes;
    uint32_t length;
};

// Each line of `w` as `chunks` chunks of about equal length, line after line.
std::vector<Chunk> CutLines(const Workload& w, int chunks) {
    std::vector<Chunk> cut;
    for (size_t line = 0; line < w.LineCount(); ++line) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(w.List(line));
        uint32_t length = static_cast<uint32_t>(4 * w.ListElements(line));
        uint32_t sent = 0;
        for (int k = 1; k <= chunks; ++k) {
            uint32_t end = k == chunks ? length : length * uint32_t(k) / uint32_t(chunks);
            cut.push_back(Chunk{bytes + sent, end - sent});
            sent = end;
        }
    }
    return cut;
}

// Sends one line's chunks, from `next` on; returns the last result.
int32_t SendLine(FilterInstance& instance, const Chunk* next, int chunks) {
    int32_t result = 0;
    for (int k = 0; k < chunks; ++k) result = instance.SendChunk(next[k].bytes, next[k].length);
    return result;
}

// The output link of the timed runs: it takes every piece and does nothing.
extern "C" int32_t TAV_API DiscardingLink(Word, uint32_t, Word, Word) { return 0; }

void BeginImage(FilterInstance& instance, const Workload& w) {
    instance.Send(MSG_INIT_ATTRIBUTES);
    instance.Send(MSG_ATTRIBUTE_VALUE, TAG_IMAGE_WIDTH, static_cast<Word>(uint32_t(w.width)));
    instance.Send(MSG_ATTRIBUTE_VALUE, TAG_PHOTOMETRIC, 0);
    instance.Send(MSG_ATTRIBUTE_VALUE, TAG_COMPRESSION, 1);
    instance.Send(MSG_BEGIN);
}

// Every line once through the module, its pieces compared with the model.
bool CheckPath(const Workload& w, int chunks, std::string& error) {
    TavDfltnReset();
    FilterInstance instance(module.tavMain);
    instance.output.copyPieces = true;
    BeginImage(instance, w);
    const std::vector<Chunk> cut = CutLines(w, chunks);
    for (size_t line = 0; line < w.LineCount() && error.empty(); ++line) {
        instance.output.Clear();
        int32_t result = SendLine(instance, cut.data() + line * size_t(chunks), chunks);
        std::vector<uint8_t> received;
        for (const LinkCall& call : instance.output.calls) {
            received.insert(received.end(), call.bytes.begin(), call.bytes.end());
        }
        if (result != 0 || received.size() != w.BytesPerLine() ||
            std::memcmp(received.data(), w.Expected(line), w.BytesPerLine()) != 0) {
            error = "line " + std::to_string(line) + " comes out of the module unlike the model";
        }
    }
    instance.Send(MSG_END);
    return error.empty();
}

}  // namespace

void PathLines(benchmark::State& state, const Workload* w, int chunks) {
    static std::map<std::string, std::string> checked;  // workload/chunks: failure, or empty
    std::string key = w->name + "/" + std::to_string(chunks);
    if (checked.find(key) == checked.end()) CheckPath(*w, chunks, checked[key]);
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
