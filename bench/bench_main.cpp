// The benchmarks: the conversion alone (every tier this CPU runs, and
// ConvertRunList with the tier it chose, from its own library) beside its
// yardsticks, and (where the module is built, see path_bench.h) the whole
// path of a MSG_DATA through the loaded module's TavMain to an output link
// that does nothing. Every workload is made and checked against the pixel
// model before anything is timed, and the whole path's output is checked
// once per workload before it is timed. One benchmark iteration is one line,
// taken in the workload's visiting order. After the run a table gives, per
// workload, the tier of each row, ns per line, output GB/s, transitions per
// ns and the ratios the targets speak of: medians when run with
// repetitions, beside the fastest repetition.
//
// Extra flags: --tav_pages=DIR, where scripts/make-bench-pages put the
// rendered pages (default: bench-pages in the build directory);
// --tav_workloads=NAME,NAME... to prepare only those workloads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/baselines.h"
#include "bench/path_bench.h"
#include "bench/workloads.h"
#include "convert/run_list.h"
#include "convert/run_list_tiers.h"
#include "tests/support/pixel_model.h"

namespace {

using ConvertProc = size_t (*)(const void*, size_t, size_t, uint8_t*, size_t);

std::vector<Workload> workloads;
std::vector<std::string> missingWorkloads;  // name: reason

// The buffers a timed loop writes into and copies from, at fixed places: a
// heap block's address changes with what was allocated before it, and with
// it how the copy's loads and stores fall on cache lines and whether they
// seem to alias (4 KiB apart), which moved the floor by up to 2 times from
// one run to the next. Each starts on a cache line, 1 KiB after the one
// before it modulo 4 KiB.
class TimedBuffers {
public:
    explicit TimedBuffers(const Workload& w)
        : lineSpan_(Span(w.Capacity())), listSpan_(Span(w.LargestListBytes())),
          storage_(2 * lineSpan_ + listSpan_ + 64) {
        uintptr_t start = reinterpret_cast<uintptr_t>(storage_.data());
        line_ = storage_.data() + ((64 - start % 64) % 64);
    }
    uint8_t* Line() { return line_; }
    uint8_t* Source() { return line_ + lineSpan_; }
    uint8_t* ListCopy() { return line_ + 2 * lineSpan_; }

private:
    static size_t Span(size_t bytes) { return (bytes + 4095) / 4096 * 4096 + 1024; }
    size_t lineSpan_;
    size_t listSpan_;
    std::vector<uint8_t> storage_;
    uint8_t* line_;
};

void ConvertLines(benchmark::State& state, const Workload* w, ConvertProc convert) {
    TimedBuffers buffers(*w);
    uint8_t* line = buffers.Line();
    const uint32_t* order = w->order.data();
    const size_t count = w->LineCount();
    size_t next = 0;
    for (auto _ : state) {
        uint32_t k = order[next];
        size_t written = convert(w->List(k), w->ListElements(k), 1, line, w->Capacity());
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
        if (++next == count) next = 0;
    }
    CountLines(state, *w);
}

// The output floor: the same bytes per line written by copying them from
// one place. The least that writing the line can cost. The loop walks the
// visiting order and takes each line's list and length as the conversions
// are handed them (without reading the list), so that the floor's loop
// costs what theirs does.
void CopyLines(benchmark::State& state, const Workload* w) {
    TimedBuffers buffers(*w);
    uint8_t* line = buffers.Line();
    uint8_t* source = buffers.Source();
    const uint32_t* order = w->order.data();
    const size_t count = w->LineCount();
    const size_t bytes = w->BytesPerLine();
    std::memcpy(source, w->Expected(0), bytes);
    size_t next = 0;
    for (auto _ : state) {
        uint32_t k = order[next];
        const int32_t* list = w->List(k);
        size_t elements = w->ListElements(k);
        benchmark::DoNotOptimize(list);
        benchmark::DoNotOptimize(elements);
        benchmark::DoNotOptimize(source);
        std::memcpy(line, source, bytes);
        benchmark::ClobberMemory();
        if (++next == count) next = 0;
    }
    CountLines(state, *w);
}

// The touch floor: what any conversion must read and write, copied. Each
// line's list, where it lies and in the same order, to one place, and the
// line's bytes from one place into the line buffer.
void TouchLines(benchmark::State& state, const Workload* w) {
    TimedBuffers buffers(*w);
    uint8_t* line = buffers.Line();
    uint8_t* source = buffers.Source();
    uint8_t* listCopy = buffers.ListCopy();
    const uint32_t* order = w->order.data();
    const size_t count = w->LineCount();
    const size_t bytes = w->BytesPerLine();
    std::memcpy(source, w->Expected(0), bytes);
    size_t next = 0;
    for (auto _ : state) {
        uint32_t k = order[next];
        benchmark::DoNotOptimize(source);
        std::memcpy(listCopy, w->List(k), 4 * w->ListElements(k));
        std::memcpy(line, source, bytes);
        benchmark::ClobberMemory();
        if (++next == count) next = 0;
    }
    CountLines(state, *w);
}

// The console output as usual, and the medians (and fastest repetitions)
// kept for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double nsPerLine = 0;
        double fastestNsPerLine = 0;  // the fastest repetition: less moved by other load
        double transitionsPerNs = 0;
        double allocationsPerLine = -1;
    };

    // Colour only on a terminal.
    TableReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            Figures& f = figures_[run.run_name.function_name];
            bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name == "min") f.fastestNsPerLine = run.GetAdjustedRealTime();
            bool median = aggregate && run.aggregate_name == "median";
            bool single = !aggregate && run.repetitions <= 1;
            if (!median && !single) continue;
            f.nsPerLine = run.GetAdjustedRealTime();
            if (single) f.fastestNsPerLine = f.nsPerLine;
            if (auto it = run.counters.find("trans/ns"); it != run.counters.end()) {
                f.transitionsPerNs = it->second.value;
            }
            if (auto it = run.counters.find("allocs/line"); it != run.counters.end()) {
                f.allocationsPerLine = it->second.value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        PrintTable();
        PrintTargets();
        PrintAvx512Targets();
        PrintSparseTargets();
    }

private:
    const Figures* Find(const std::string& workload, const std::string& variant) const {
        auto it = figures_.find(workload + "/" + variant);
        return it == figures_.end() ? nullptr : &it->second;
    }

    // The tier a row's conversion runs, or "-" for the yardsticks.
    static const char* TierOf(const std::string& variant) {
        for (const ConversionTier& tier : ConversionTiers()) {
            if (variant == tier.name) return tier.name;
        }
        if (variant == "fast" || variant.rfind("path-", 0) == 0) return SelectedConversionTier().name;
        return "-";
    }

    static std::vector<std::string> Variants() {
        std::vector<std::string> variants = {"floor", "touch", "model", "memset", "clearing", "groups"};
        for (const ConversionTier& tier : ConversionTiers()) variants.push_back(tier.name);
        for (const char* variant : {"fast", "path-whole", "path-3chunks"}) variants.push_back(variant);
        return variants;
    }

    void PrintTable() const {
        std::printf("\n%-9s %-13s %-7s %10s %9s %7s %9s %8s %8s %8s %8s\n", "workload", "variant", "tier",
                    "ns/line", "fastest", "GB/s", "trans/ns", "x floor", "x touch", "x groups", "allocs");
        for (const Workload& w : workloads) {
            std::printf("%s: %s, %zu lines%s, %.1f transitions a line\n", w.name.c_str(),
                        w.description.c_str(), w.LineCount(),
                        w.LineCount() > 1 && w.order[1] != 1 ? " shuffled" : "",
                        double(w.transitions) / double(w.LineCount()));
            const Figures* floor = Find(w.name, "floor");
            const Figures* touch = Find(w.name, "touch");
            const Figures* groups = Find(w.name, "groups");
            for (const std::string& variant : Variants()) {
                const Figures* f = Find(w.name, variant);
                if (f == nullptr) continue;
                std::printf("%-9s %-13s %-7s %10.1f %9.1f %7.2f %9.3f", "", variant.c_str(),
                            TierOf(variant), f->nsPerLine, f->fastestNsPerLine,
                            double(w.BytesPerLine()) / f->nsPerLine, f->transitionsPerNs);
                PrintRatio(f, floor);
                PrintRatio(f, touch);
                PrintRatio(f, groups);
                if (f->allocationsPerLine >= 0) std::printf(" %8.4f", f->allocationsPerLine);
                std::printf("\n");
            }
        }
        for (const std::string& missing : missingWorkloads) {
            std::printf("NOT MEASURED %s\n", missing.c_str());
        }
        for (const ConversionTier& tier : ConversionTiers()) {
            if (!TierRuns(tier)) std::printf("tier %s: SKIPPED, this CPU or build does not run it\n", tier.name);
        }
    }

    static void PrintRatio(const Figures* f, const Figures* base) {
        if (base == nullptr) {
            std::printf(" %8s", "-");
        } else {
            std::printf(" %8.2f", f->nsPerLine / base->nsPerLine);
        }
    }

    // `variant` against `against`: within `limit` times.
    void Target(const char* what, const std::string& workload, const char* variant,
                const char* against, double limit) const {
        const Figures* f = Find(workload, variant);
        const Figures* base = Find(workload, against);
        if (f == nullptr || base == nullptr) {
            std::printf("  %-40s %-8s not measured\n", what, workload.c_str());
            return;
        }
        double ratio = f->nsPerLine / base->nsPerLine;
        std::printf("  %-40s %-8s %6.2f (fastest %4.2f, limit %.2f) %s\n", what, workload.c_str(),
                    ratio, f->fastestNsPerLine / base->fastestNsPerLine, limit,
                    ratio <= limit ? "met" : "MISSED");
    }

    // The avx512 tier's own, where it runs: each workload against the touch
    // floor and no workload slower than the avx2 tier (its sparse lines'
    // targets come with every tier's, below).
    void PrintAvx512Targets() const {
        if (Find("sparse", "avx512") == nullptr && Find("text", "avx512") == nullptr) return;
        std::printf("\ntargets of the avx512 tier (ratios of the medians above; of the fastest repetitions in brackets)\n");
        for (const char* page : kPageWorkloads) Target("page rows, avx512 / touch", page, "avx512", "touch", 2.0);
        Target("text, avx512 / touch", "text", "avx512", "touch", 3.0);
        Target("fax, avx512 / touch", "fax", "avx512", "touch", 4.5);
        Target("worst case, cached, avx512 / touch", "worst", "avx512", "touch", 2.5);
        Target("worst case, from memory, avx512 / touch", "worst-set", "avx512", "touch", 2.5);
        for (const char* page : kPageWorkloads) Target("avx512 / avx2", page, "avx512", "avx2", 1);
        for (const char* workload : {"text", "fax", "sparse", "worst", "worst-set", "wide"}) {
            Target("avx512 / avx2", workload, "avx512", "avx2", 1);
        }
    }

    // Sparse lines on every tier that ran: ahead of the clearing fill and
    // within 1.1 times the touch floor.
    void PrintSparseTargets() const {
        if (Find("sparse", "clearing") == nullptr) return;
        std::printf("\nsparse lines on every tier (ratios of the medians above; of the fastest repetitions in brackets)\n");
        for (const ConversionTier& tier : ConversionTiers()) {
            if (Find("sparse", tier.name) == nullptr) continue;
            const std::string name = tier.name;
            Target((name + " / touch").c_str(), "sparse", tier.name, "touch", 1.1);
            Target((name + " / clearing").c_str(), "sparse", tier.name, "clearing", 1);
        }
    }

    void PrintTargets() const {
        std::printf("\ntargets, tier %s (ratios of the medians above; of the fastest repetitions in brackets)\n",
                    SelectedConversionTier().name);
        const bool wide = sizeof(void*) == 8;
        for (const char* page : kPageWorkloads) {
            Target("page rows, fast / touch", page, "fast", "touch", wide ? 3.5 : 2.5);
        }
        if (wide) {
            Target("synthetic text, fast / touch", "text", "fast", "touch", 5);
            Target("synthetic fax, fast / touch", "fax", "fast", "touch", 5);
            Target("worst case, fast / touch", "worst", "fast", "touch", 8);
        }
        Target("sparse lines, fast / floor", "sparse", "fast", "floor", wide ? 1.6 : 2);
        if (wide) {
            Target("sparse lines, fast / clearing", "sparse", "fast", "clearing", 1);
            Target("very wide lines, fast / floor", "wide", "fast", "floor", 1.3);
            for (const char* page : kPageWorkloads) {
                Target("whole path, whole lines / floor", page, "path-whole", "floor", 5);
                Target("whole path, 3 chunks / whole lines", page, "path-3chunks", "path-whole", 1.3);
            }
        }
    }

    std::map<std::string, Figures> figures_;
};

}  // namespace

// Lines, transitions and output bytes of `iterations` lines taken in turn.
void CountLines(benchmark::State& state, const Workload& w) {
    uint64_t lines = uint64_t(state.iterations());
    uint64_t rounds = lines / w.LineCount(), rest = lines % w.LineCount();
    uint64_t transitions = rounds * w.transitions;
    for (size_t k = 0; k < rest; ++k) transitions += w.ListElements(w.order[k]) - 2;
    state.SetItemsProcessed(int64_t(lines));
    state.SetBytesProcessed(int64_t(lines * w.BytesPerLine()));
    state.counters["trans/ns"] =
        benchmark::Counter(double(transitions) / 1e9, benchmark::Counter::kIsRate);
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string pages = TAV_BENCH_PAGES_DIR;
    std::string chosen;  // empty: all
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tav_pages=", 12) == 0) {
            pages = argv[i] + 12;
        } else if (std::strncmp(argv[i], "--tav_workloads=", 16) == 0) {
            chosen = std::string(",") + (argv[i] + 16) + ",";
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    auto wanted = [&](const std::string& name) {
        return chosen.empty() || chosen.find("," + name + ",") != std::string::npos;
    };
    for (const char* prefix : kPageWorkloads) {
        if (!wanted(prefix)) continue;
        Workload w(prefix, std::string("rows of rendered pages, ") + prefix);
        std::string error;
        if (PageRows(pages, prefix, w, error)) {
            workloads.push_back(std::move(w));
        } else {
            missingWorkloads.push_back(std::string(prefix) + ": " + error +
                                       " (render them with scripts/make-bench-pages BUILD_DIR)");
            std::fprintf(stderr, "NOT MEASURED %s\n", missingWorkloads.back().c_str());
        }
    }
    for (Workload (*make)() : {&TextLines, &FaxLines, &SparseLines, &WorstCaseLines, &WorstCaseSet, &WideLines}) {
        Workload w = make();
        if (wanted(w.name)) workloads.push_back(std::move(w));
    }
    for (Workload& w : workloads) {
        std::string error;
        if (!PrepareExpected(w, error)) {
            std::fprintf(stderr, "workload %s\n", error.c_str());
            return 1;
        }
        // The conversions benchmarked must agree with the model on every line.
        std::vector<uint8_t> line(w.Capacity());
        std::vector<ConvertProc> timed = {&ConvertRunList, &ConvertRunListByGroups, &ConvertRunListByMemset,
                                          &ConvertRunListByClearing};
        for (const ConversionTier& tier : ConversionTiers()) {
            if (TierRuns(tier)) timed.push_back(tier.convert);
        }
        for (ConvertProc convert : timed) {
            for (size_t k = 0; k < w.LineCount(); ++k) {
                size_t written = convert(w.List(k), w.ListElements(k), 1, line.data(), line.size());
                if (written != w.BytesPerLine() ||
                    std::memcmp(line.data(), w.Expected(k), written) != 0) {
                    std::fprintf(stderr, "%s line %zu: a conversion differs from the model\n",
                                 w.name.c_str(), k);
                    return 1;
                }
            }
        }
    }

#ifdef TAV_BENCH_WITH_PATH
    std::string error;
    if (!LoadPathModule(error)) {
        std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
        return 1;
    }
#endif

    for (const Workload& w : workloads) {
        const Workload* p = &w;
        auto add = [&](const char* variant, auto&&... args) {
            benchmark::RegisterBenchmark((w.name + "/" + variant).c_str(), args...)
                ->Unit(benchmark::kNanosecond)
                ->ComputeStatistics("min", [](const std::vector<double>& v) {
                    return *std::min_element(v.begin(), v.end());
                });
        };
        add("floor", CopyLines, p);
        add("touch", TouchLines, p);
        add("model", ConvertLines, p, &ModelConvert);
        add("memset", ConvertLines, p, &ConvertRunListByMemset);
        add("clearing", ConvertLines, p, &ConvertRunListByClearing);
        add("groups", ConvertLines, p, &ConvertRunListByGroups);
        for (const ConversionTier& tier : ConversionTiers()) {
            if (TierRuns(tier)) add(tier.name, ConvertLines, p, tier.convert);
        }
        add("fast", ConvertLines, p, &ConvertRunList);
#ifdef TAV_BENCH_WITH_PATH
        add("path-whole", PathLines, p, 1);
        add("path-3chunks", PathLines, p, 3);
#endif
    }

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
#ifdef TAV_BENCH_WITH_PATH
    UnloadPathModule();
#endif
    return missingWorkloads.empty() ? 0 : 3;
}
