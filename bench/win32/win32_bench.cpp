// The Windows build measured in one process, under Wine: the DLL's whole
// path (tavrunpack.dll loaded as a host loads it, each line through TavMain
// to an output link that does nothing) and the conversion alone (every tier
// this CPU runs, from the tavconvert library the DLL is linked from),
// beside the memcpy floors: the line's bytes (output floor) and the list's
// bytes with them (touch floor). No benchmark library: each variant runs a
// batch of lines, the batches of all variants interleaved in a shuffled
// order, and each figure is the median of the repetitions. Every
// conversion and the path are checked against the pixel model first.
//
//   tavbench_win32 [--pages=DIR] [--repetitions=N] [--milliseconds=N] [--workloads=a,b]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/path_driver.h"
#include "bench/workloads.h"
#include "convert/run_list.h"
#include "convert/run_list_tiers.h"
#include "host/tav_messages.h"
#include "tests/support/pixel_model.h"

namespace {

struct Options {
    std::string pages;
    int repetitions = 9;
    double milliseconds = 20;  // per batch
    std::string workloads;     // empty: all
};

// One timed variant of one workload: `run(n)` handles n lines.
struct Variant {
    std::string name;
    std::string tier;
    std::function<void(size_t)> run;
    ConvertRunListProc convert = nullptr;  // the conversion it times, if any
    std::vector<double> nsPerLine = {};

    // Sorts a copy, so the figures stay in the order they were taken. Nine figures give the one at
    // index 4; an even count gives the upper of the middle two, and no figures give 0.
    double Median() const {
        std::vector<double> sorted = nsPerLine;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
};

// Buffers at fixed distances, as in the native benchmark: line, source,
// list copy, each on a cache line, 1 KiB apart modulo 4 KiB.
struct Buffers {
    // `line` points into this object's own storage, so a copied Buffers would still point into the
    // original's. The expected lines must exist already, because the first of them becomes the
    // source of the floor copies.
    explicit Buffers(const Workload& w)
        : lineSpan(Span(w.Capacity())), storage(2 * lineSpan + Span(w.LargestListBytes()) + 64) {
        uintptr_t start = reinterpret_cast<uintptr_t>(storage.data());
        // Moves up to the next multiple of 64: a start 16 past one moves by 48, and the outer
        // remainder turns a move of 64 into 0. The 64 spare bytes in `storage` make room for this.
        line = storage.data() + ((64 - start % 64) % 64);
        std::memcpy(line + lineSpan, w.Expected(0), w.BytesPerLine());
    }
    // Rounds up to whole 4 KiB pages and adds 1 KiB: 310 bytes take 4096 + 1024 = 5120. The result
    // is a multiple of 64, so the buffers after the first stay on cache lines too.
    static size_t Span(size_t bytes) { return (bytes + 4095) / 4096 * 4096 + 1024; }
    uint8_t* Source() { return line + lineSpan; }
    uint8_t* ListCopy() { return line + 2 * lineSpan; }

    // Declared before `storage`, whose initializer uses it: members are initialized in the order
    // of declaration.
    size_t lineSpan;
    std::vector<uint8_t> storage;
    uint8_t* line;
};

volatile size_t sink;  // keeps results and copies from being dropped

// A whole workload measured: its variants set up, checked and timed.
class WorkloadRun {
public:
    // The variants capture `this`, so a WorkloadRun must not be moved or copied once built; main
    // keeps each one behind a unique_ptr. `w` is held by reference and must outlive the run.
    WorkloadRun(const Workload& w, TavMainProc tavMain) : w_(w), buffers_(w) {
        variants_.push_back({"floor", "-", [this](size_t n) { Copy(n, false); }});
        variants_.push_back({"touch", "-", [this](size_t n) { Copy(n, true); }});
        for (const ConversionTier& tier : ConversionTiers()) {
            if (!TierRuns(tier)) continue;
            ConvertRunListProc convert = tier.convert;
            variants_.push_back({tier.name, tier.name, [this, convert](size_t n) { Convert(n, convert); }, convert});
        }
        // Times the ConvertRunList entry point rather than a tier's own function, and is labelled
        // with the tier selected, so its row can be compared with that tier's row.
        variants_.push_back({"fast", SelectedConversionTier().name,
                             [this](size_t n) { Convert(n, &ConvertRunList); }, &ConvertRunList});
        // The chunks are cut here, outside the timing. The instances stay null until AddPaths,
        // which lets Check run first on instances of its own.
        for (int chunks : {1, 3}) {
            paths_.push_back(Path{chunks, CutLines(w, chunks), nullptr, 0});
        }
        tavMain_ = tavMain;
    }

    // False, with the reason, when a conversion or the path differs from the model.
    bool Check(std::string& error) {
        std::vector<uint8_t> line(w_.Capacity());
        for (const Variant& v : variants_) {
            // The two copy variants have no conversion to check.
            if (v.convert == nullptr) continue;
            for (size_t k = 0; k < w_.LineCount(); ++k) {
                size_t written = v.convert(w_.List(k), w_.ListElements(k), 1, line.data(), line.size());
                if (written != w_.BytesPerLine() || std::memcmp(line.data(), w_.Expected(k), written) != 0) {
                    error = w_.name + " line " + std::to_string(k) + ": " + v.name + " differs from the model";
                    return false;
                }
            }
        }
        for (Path& path : paths_) {
            if (!CheckPath(tavMain_, w_, path.chunks, error)) {
                error = w_.name + ": " + error;
                return false;
            }
        }
        return true;
    }

    // The path variants, once the module is checked: each keeps an instance
    // with its image begun.
    void AddPaths() {
        for (Path& path : paths_) {
            path.instance = std::make_unique<FilterInstance>(tavMain_);
            BeginImage(*path.instance, w_);
            path.instance->Context()->outputProc = &DiscardingLink;
            // The variant keeps a pointer into `paths_`, so that vector must not grow after this
            // point.
            Path* p = &path;
            std::string name = path.chunks == 1 ? "path-whole" : "path-3chunks";
            variants_.push_back({name, SelectedConversionTier().name, [this, p](size_t n) { Send(*p, n); }});
        }
    }

    // Needs AddPaths to have run, as the instances are null before it, and the module must still
    // be loaded.
    void EndPaths() {
        for (Path& path : paths_) path.instance->Send(MSG_END);
    }

    std::vector<Variant>& Variants() { return variants_; }
    const Workload& Load() const { return w_; }

private:
    struct Path {
        int chunks;
        std::vector<Chunk> cut;
        std::unique_ptr<FilterInstance> instance;
        size_t next;
    };

    // The floor copies one source line each time, while the touch variant also copies the list of
    // the line whose turn it is, so it bears the cost of reading that list from wherever it lies
    // in memory.
    void Copy(size_t n, bool withList) {
        const size_t bytes = w_.BytesPerLine();
        for (size_t i = 0; i < n; ++i) {
            uint32_t k = w_.order[next_];
            if (withList) std::memcpy(buffers_.ListCopy(), w_.List(k), 4 * w_.ListElements(k));
            std::memcpy(buffers_.line, buffers_.Source(), bytes);
            // Emits no instruction, but the compiler must assume that the buffer is read here, so
            // it can't drop or merge the copies.
            asm volatile("" : : "r"(buffers_.line) : "memory");
            if (++next_ == w_.LineCount()) next_ = 0;
        }
    }

    // Shares `next_` with Copy, so a batch goes on in the order where the previous copy or
    // conversion batch stopped, rather than starting again at the first line.
    void Convert(size_t n, ConvertRunListProc convert) {
        size_t total = 0;
        for (size_t i = 0; i < n; ++i) {
            uint32_t k = w_.order[next_];
            total += convert(w_.List(k), w_.ListElements(k), 1, buffers_.line, w_.Capacity());
            asm volatile("" : : "r"(buffers_.line) : "memory");
            if (++next_ == w_.LineCount()) next_ = 0;
        }
        sink = total;
    }

    void Send(Path& path, size_t n) {
        int32_t failures = 0;
        for (size_t i = 0; i < n; ++i) {
            uint32_t k = w_.order[path.next];
            failures |= SendLine(*path.instance, path.cut.data() + size_t(k) * size_t(path.chunks), path.chunks);
            if (++path.next == w_.LineCount()) path.next = 0;
        }
        sink = static_cast<size_t>(failures);
    }

    // Refers to an element of main's vector of workloads, which must not grow or be reordered
    // while runs exist.
    const Workload& w_;
    Buffers buffers_;
    TavMainProc tavMain_ = nullptr;
    std::vector<Variant> variants_;
    std::vector<Path> paths_;
    size_t next_ = 0;
};

// The clock is read twice and `run` called once per batch, so their cost is spread over all its
// lines. `lines` must not be 0.
double NsPerLine(Variant& v, size_t lines) {
    auto start = std::chrono::steady_clock::now();
    v.run(lines);
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / double(lines);
}

// Lines per batch: about `milliseconds` of the variant's work.
size_t BatchLines(Variant& v, double milliseconds) {
    // A trial of 64 lines sets the size, and its time is not recorded as a figure. At 100 ns a
    // line, 20 ms gives 200,000 lines. The lower bound of 1 ns prevents a division by zero, and
    // the clamp keeps batches between 64 and 10 million lines.
    double ns = NsPerLine(v, 64);
    double lines = milliseconds * 1e6 / std::max(ns, 1.0);
    return static_cast<size_t>(std::clamp(lines, 64.0, 1e7));
}

// Gives -1 when either variant is absent, a value that Target counts as missed.
double Ratio(const std::vector<Variant>& variants, const std::string& name, const std::string& base) {
    const Variant* a = nullptr;
    const Variant* b = nullptr;
    for (const Variant& v : variants) {
        if (v.name == name) a = &v;
        if (v.name == base) b = &v;
    }
    return a && b ? a->Median() / b->Median() : -1;
}

// A null `run` means that the workload was not measured, and nothing is printed for it. The
// const_cast is there because Variants() is not const; Ratio only reads the list.
void Target(const char* what, const WorkloadRun* run, const char* variant, const char* base, double limit) {
    if (run == nullptr) return;
    double ratio = Ratio(const_cast<WorkloadRun*>(run)->Variants(), variant, base);
    std::printf("  %-36s %-8s %6.2f (limit %.2f) %s\n", what, run->Load().name.c_str(), ratio, limit,
                ratio >= 0 && ratio <= limit ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--pages=", 0) == 0) {
            options.pages = arg.substr(8);
        } else if (arg.rfind("--repetitions=", 0) == 0) {
            // Text that is not a number gives 0, which is raised to 1. At least one repetition is
            // needed, because the table dereferences the smallest figure of each variant.
            options.repetitions = std::max(1, std::atoi(arg.c_str() + 14));
        } else if (arg.rfind("--milliseconds=", 0) == 0) {
            options.milliseconds = std::atof(arg.c_str() + 15);
        } else if (arg.rfind("--workloads=", 0) == 0) {
            // The commas at both ends make `wanted` match whole names: "worst-set" alone becomes
            // ",worst-set,", which does not contain ",worst,".
            options.workloads = "," + arg.substr(12) + ",";
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    auto wanted = [&](const std::string& name) {
        return options.workloads.empty() || options.workloads.find("," + name + ",") != std::string::npos;
    };

    std::vector<Workload> workloads;
    std::vector<std::string> missing;
    for (const char* prefix : kPageWorkloads) {
        if (!wanted(prefix)) continue;
        Workload w(prefix, std::string("rows of rendered pages, ") + prefix);
        std::string error;
        // A page set that fails part way is dropped whole along with `w`, and the reason goes into
        // `missing`.
        if (!options.pages.empty() && PageRows(options.pages, prefix, w, error)) {
            workloads.push_back(std::move(w));
        } else {
            if (options.pages.empty()) error = "no --pages=DIR given";
            missing.push_back(prefix);
            missing.back() += ": ";
            missing.back() += error;
        }
    }
    // Each set is built before its name can be tested, so leaving one out by option saves its
    // timing but not its construction.
    for (Workload (*make)() : {&TextLines, &FaxLines, &SparseLines, &WorstCaseLines, &WorstCaseSet, &WideLines}) {
        Workload w = make();
        if (wanted(w.name)) workloads.push_back(std::move(w));
    }

    LoadedModule module;
    std::string error;
    if (!LoadModule(DefaultModulePath(), module, error)) {
        std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<WorkloadRun>> runs;
    for (Workload& w : workloads) {
        // Has to come before the WorkloadRun, whose buffers copy the first expected line and whose
        // checks compare with all of them.
        if (!PrepareExpected(w, error)) {
            std::fprintf(stderr, "workload %s\n", error.c_str());
            return 1;
        }
        runs.push_back(std::make_unique<WorkloadRun>(w, module.tavMain));
        if (!runs.back()->Check(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // Path variants join the list only after the check, and before any batch takes a pointer
        // to a variant.
        runs.back()->AddPaths();
    }

    // Every batch of every variant, shuffled anew for each repetition.
    struct Batch {
        Variant* variant;
        size_t lines;
    };
    std::vector<Batch> batches;
    for (auto& run : runs) {
        // The batches point into each run's variants, so no variant may be added from here on. The
        // size is measured once and kept for all repetitions.
        for (Variant& v : run->Variants()) batches.push_back({&v, BatchLines(v, options.milliseconds)});
    }
    // The fixed seed starts the generator in the same state at every run of the program.
    std::mt19937 random(20261224);
    for (int repetition = 0; repetition < options.repetitions; ++repetition) {
        std::shuffle(batches.begin(), batches.end(), random);
        for (Batch& batch : batches) batch.variant->nsPerLine.push_back(NsPerLine(*batch.variant, batch.lines));
    }

    std::printf("%-9s %-13s %-7s %10s %9s %8s %8s\n", "workload", "variant", "tier", "ns/line", "fastest",
                "x floor", "x touch");
    for (auto& run : runs) {
        const Workload& w = run->Load();
        std::printf("%s: %s, %zu lines, %.1f transitions a line\n", w.name.c_str(), w.description.c_str(),
                    w.LineCount(), double(w.transitions) / double(w.LineCount()));
        for (const Variant& v : run->Variants()) {
            // The ratios divide medians, so the floor row shows 1.00 under "x floor" and the touch
            // row 1.00 under "x touch".
            std::printf("%-9s %-13s %-7s %10.1f %9.1f %8.2f %8.2f\n", "", v.name.c_str(), v.tier.c_str(), v.Median(),
                        *std::min_element(v.nsPerLine.begin(), v.nsPerLine.end()),
                        Ratio(run->Variants(), v.name, "floor"), Ratio(run->Variants(), v.name, "touch"));
        }
        // Ends the images while the module is still loaded; the path variants must not run after
        // this.
        run->EndPaths();
    }
    for (const std::string& m : missing) std::printf("NOT MEASURED %s\n", m.c_str());
    for (const ConversionTier& tier : ConversionTiers()) {
        // Such a tier got no variant in WorkloadRun, so the table has no row for it, and this line
        // accounts for the gap.
        if (!TierRuns(tier)) std::printf("tier %s: SKIPPED, this CPU or build does not run it\n", tier.name);
    }

    // Returns null for a workload left out by option or missing its pages, and Target then prints
    // nothing.
    auto find = [&](const char* name) -> const WorkloadRun* {
        for (auto& run : runs) {
            if (run->Load().name == name) return run.get();
        }
        return nullptr;
    };
    std::printf("\ntargets of the 32-bit build, tier %s (ratios of medians)\n", SelectedConversionTier().name);
    for (const char* page : kPageWorkloads) {
        Target("page rows, fast / touch", find(page), "fast", "touch", 2.5);
        Target("page rows, DLL whole path / touch", find(page), "path-whole", "touch", 2.5);
    }
    Target("sparse lines, fast / floor", find("sparse"), "fast", "floor", 2);
    Target("sparse lines, DLL whole path / floor", find("sparse"), "path-whole", "floor", 2);
    UnloadModule(module);
    // A missing page set gives 3, distinct from 1 for a failed load or check and 2 for a bad
    // argument. A missed target does not change the exit code.
    return missing.empty() ? 0 : 3;
}
