// Times the tiers of two builds of the conversion against each other, and
// the touch floor and the clearing fill beside them, in one process: each
// variant converts the whole workload once in its visiting order (a pass),
// the variants' passes in a new shuffled order every round, so that the
// machine's other load falls on all of them alike. Every line of every
// variant is checked against the pixel model before anything is timed.
//   tavconvert_ab BEFORE.so AFTER.so [--workloads=text,fax] [--tiers=avx2,avx512]
//                 [--rounds=N] [--pages=DIR] [--transitions=FEWEST-MOST] [--unchecked] [--by-count]
// Prints per variant the fastest pass, the tenth percentile and the median,
// in ns a line, and the medians of its rounds' ratios to the touch floor and
// to the clearing fill; then each tier's median ratio of after to before.
// --unchecked times the lines of a build that draws them wrong, named so:
// to time a form with a part of it left out. --by-count adds each tier's
// build on the same lines laid out anew, front to back, in the order they
// are visited and in the order of their counts of transitions, and the
// ratio of the two: what the branches that a line's count decides cost,
// with whatever else the order changes.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/baselines.h"
#include "bench/workloads.h"
#include "convert/run_list_tiers.h"

namespace {

struct Variant {
    std::string name;
    ConvertRunListProc convert;
    std::vector<double> nsPerLine;
    // The workload as given, or its lines laid out anew, front to back in
    // the order they are visited: in the workload's order, or by count.
    enum class Layout { kAsGiven, kInOrder, kByCount } layout = Layout::kAsGiven;
};

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        if (comma > from) parts.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    return parts;
}

// The touch floor: what any conversion must read and write, copied.
uint8_t touchedList[1 << 20];
uint8_t touchSource[1 << 16];
size_t Touch(const void* list, size_t elements, size_t, uint8_t* output, size_t capacity) {
    std::memcpy(touchedList, list, 4 * elements);
    const size_t bytes = capacity - 4;  // the workloads' capacity is the line's bytes and 4
    std::memcpy(output, touchSource, bytes);
    return bytes;
}

bool Load(const std::string& name, const std::string& pages, Workload& workload, std::string& error) {
    if (name == "text") workload = TextLines();
    else if (name == "fax") workload = FaxLines();
    else if (name == "sparse") workload = SparseLines();
    else if (name == "worst") workload = WorstCaseLines();
    else if (name == "worst-set") workload = WorstCaseSet();
    else if (name == "wide") workload = WideLines();
    else if (std::find(std::begin(kPageWorkloads), std::end(kPageWorkloads), name) != std::end(kPageWorkloads)) {
        workload = Workload(name, "rows of rendered pages");
        if (!PageRows(pages, name, workload, error)) return false;
        workload.SetOrder(false);
    } else {
        error = "unknown workload " + name;
        return false;
    }
    return PrepareExpected(workload, error);
}

// The transitions of a workload's line (the last one counted): its list
// without element 0 and the terminator.
size_t TransitionsOf(const Workload& workload, size_t k) { return workload.ListElements(k) - 2; }

// The workload's lines `lines`, in that order, laid out anew front to back
// and visited so.
Workload CopyOfLines(const Workload& workload, const std::vector<uint32_t>& lines) {
    Workload copy(workload.name, workload.description, workload.width);
    for (uint32_t k : lines) {
        copy.AddLine(std::vector<int32_t>(workload.List(k) + 1, workload.List(k) + 1 + TransitionsOf(workload, k)));
    }
    copy.SetOrder(false);
    return copy;
}

// The lines of `fewest` to `most` transitions, in their order: where a
// workload's time goes, one kind of line at a time.
Workload LinesOf(const Workload& workload, size_t fewest, size_t most) {
    std::vector<uint32_t> kept;
    for (uint32_t k = 0; k < workload.LineCount(); ++k) {
        if (TransitionsOf(workload, k) >= fewest && TransitionsOf(workload, k) <= most) kept.push_back(k);
    }
    return CopyOfLines(workload, kept);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> libraries;
    std::string workloads, tiers = "scalar,avx2,avx512";
    for (const char* page : kPageWorkloads) workloads += std::string(page) + ",";
    workloads += "text,fax,sparse,worst";
    std::string pages = "build-bench/bench-pages";
    int rounds = 41;
    size_t fewest = 0, most = SIZE_MAX;
    bool checked = true;
    bool byCount = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--workloads=", 0) == 0) workloads = arg.substr(12);
        else if (arg.rfind("--tiers=", 0) == 0) tiers = arg.substr(8);
        else if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(arg.c_str() + 9));
        else if (arg.rfind("--pages=", 0) == 0) pages = arg.substr(8);
        else if (arg.rfind("--transitions=", 0) == 0) {
            if (std::sscanf(arg.c_str() + 14, "%zu-%zu", &fewest, &most) != 2 || fewest > most) {
                std::fprintf(stderr, "--transitions takes FEWEST-MOST, as 5-8\n");
                return 2;
            }
        }
        else if (arg == "--unchecked") checked = false;
        else if (arg == "--by-count") byCount = true;
        else libraries.push_back(arg);
    }
    if (libraries.size() != 2) {
        std::fprintf(stderr,
                     "usage: %s BEFORE.so AFTER.so [--workloads=...] [--tiers=...] [--rounds=N] [--pages=DIR]"
                     " [--transitions=FEWEST-MOST] [--unchecked] [--by-count]\n",
                     argv[0]);
        return 2;
    }
    std::vector<Variant> variants = {{"touch", &Touch, {}}, {"clearing", &ConvertRunListByClearing, {}}};
    const char* builds[] = {"before", "after"};
    for (size_t b = 0; b < 2; ++b) {
        void* library = dlopen(libraries[b].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 2;
        }
        auto tier = reinterpret_cast<ConvertRunListProc (*)(const char*)>(dlsym(library, "TavAbTier"));
        if (tier == nullptr) {
            std::fprintf(stderr, "%s has no TavAbTier\n", libraries[b].c_str());
            return 2;
        }
        for (const std::string& name : Split(tiers)) {
            if (ConvertRunListProc convert = tier(name.c_str())) {
                variants.push_back({name + " " + builds[b], convert, {}});
                if (byCount) {
                    variants.push_back({name + " " + builds[b] + " laid out", convert, {}, Variant::Layout::kInOrder});
                    variants.push_back({name + " " + builds[b] + " by count", convert, {}, Variant::Layout::kByCount});
                }
            } else {
                std::printf("skipped: %s %s (not in that build, or the CPU lacks it)\n", name.c_str(), builds[b]);
            }
        }
    }
    // The line buffer on a cache line of its own, apart from the floor's source.
    std::vector<uint8_t> storage(1 << 20);
    uint8_t* line = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) + 1024;
    int status = 0;
    for (const std::string& name : Split(workloads)) {
        Workload workload("", "");
        std::string error;
        if (!Load(name, pages, workload, error)) {
            std::printf("%s: NOT MEASURED: %s\n", name.c_str(), error.c_str());
            status = 3;
            continue;
        }
        if (fewest > 0 || most < SIZE_MAX) {
            workload = LinesOf(workload, fewest, most);
            if (workload.LineCount() == 0 || !PrepareExpected(workload, error)) {
                std::printf("%s: NOT MEASURED: no lines of %zu to %zu transitions %s\n", name.c_str(), fewest, most,
                            error.c_str());
                continue;
            }
        }
        // The same lines laid out anew in the order they are visited, and in
        // the order of their counts, so that both are read front to back.
        std::vector<uint32_t> countOrder;
        Workload inOrder("", ""), byCountOrder("", "");
        if (byCount) {
            countOrder = workload.order;
            std::stable_sort(countOrder.begin(), countOrder.end(), [&](uint32_t a, uint32_t b) {
                return TransitionsOf(workload, a) < TransitionsOf(workload, b);
            });
            inOrder = CopyOfLines(workload, workload.order);
            byCountOrder = CopyOfLines(workload, countOrder);
            if (!PrepareExpected(inOrder, error) || !PrepareExpected(byCountOrder, error)) {
                std::printf("%s: NOT MEASURED: %s\n", name.c_str(), error.c_str());
                status = 3;
                continue;
            }
        }
        // Each line laid out anew draws as the line it was copied from.
        auto sameLines = [&](const Workload& laidOut, const std::vector<uint32_t>& from) {
            for (size_t j = 0; j < from.size(); ++j) {
                if (std::memcmp(laidOut.Expected(j), workload.Expected(from[j]), workload.BytesPerLine()) != 0) {
                    return false;
                }
            }
            return laidOut.LineCount() == from.size();
        };
        if (byCount && !(sameLines(inOrder, workload.order) && sameLines(byCountOrder, countOrder))) {
            std::printf("%s: the lines laid out anew differ from the workload's\n", name.c_str());
            status = 1;
            continue;
        }
        auto linesOf = [&](const Variant& variant) -> const Workload& {
            if (variant.layout == Variant::Layout::kByCount) return byCountOrder;
            if (variant.layout == Variant::Layout::kInOrder) return inOrder;
            return workload;
        };
        const size_t capacity = workload.Capacity();
        bool sound = true;
        for (const Variant& variant : variants) {
            if (variant.convert == &Touch) continue;
            const Workload& w = linesOf(variant);
            for (size_t k = 0; k < w.LineCount() && sound; ++k) {
                const size_t written = variant.convert(w.List(k), w.ListElements(k), 1, line, capacity);
                if (written != w.BytesPerLine() || std::memcmp(line, w.Expected(k), written) != 0) {
                    std::printf("%s: %s draws line %zu wrong%s\n", name.c_str(), variant.name.c_str(), k,
                                checked ? "" : " (timed all the same: --unchecked)");
                    sound = !checked;
                    if (!checked) break;
                }
            }
        }
        if (!sound) {
            status = 1;
            continue;
        }
        const size_t passes = std::max<size_t>(1, 16384 / workload.order.size());
        std::mt19937 random(1);
        std::vector<size_t> order(variants.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        size_t written = 0;
        for (Variant& variant : variants) variant.nsPerLine.clear();
        for (int round = 0; round < rounds; ++round) {
            std::shuffle(order.begin(), order.end(), random);
            for (size_t v : order) {
                Variant& variant = variants[v];
                const auto start = std::chrono::steady_clock::now();
                for (size_t p = 0; p < passes; ++p) {
                    const Workload& w = linesOf(variant);
                    for (uint32_t k : w.order) {
                        written += variant.convert(w.List(k), w.ListElements(k), 1, line, capacity);
                    }
                }
                const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
                variant.nsPerLine.push_back(took.count() / double(passes * workload.order.size()));
            }
        }
        // Each round's ratio to the floor and to the clearing fill of the same
        // round, whose passes ran within milliseconds of it: the machine's
        // phases, which move whole runs, fall out of these.
        auto medianRatio = [&](const Variant& variant, const Variant& base) {
            std::vector<double> ratios;
            for (size_t r = 0; r < variant.nsPerLine.size(); ++r) {
                ratios.push_back(variant.nsPerLine[r] / base.nsPerLine[r]);
            }
            std::sort(ratios.begin(), ratios.end());
            return ratios[ratios.size() / 2];
        };
        std::printf("%s (%zu lines, %d rounds; ns a line)   fastest     p10  median  x touch  x clearing\n",
                    name.c_str(), workload.LineCount(), rounds);
        std::vector<std::pair<double, double>> ratios;
        for (const Variant& variant : variants) {
            ratios.emplace_back(medianRatio(variant, variants[0]), medianRatio(variant, variants[1]));
        }
        // Each tier's build against the other, round by round: what a change
        // to convert/ is judged by.
        std::vector<std::string> afterAgainstBefore;
        for (const Variant& after : variants) {
            const size_t cut = after.name.rfind(" after");
            if (cut == std::string::npos || cut + 6 != after.name.size()) continue;
            const std::string tier = after.name.substr(0, cut);
            for (const Variant& before : variants) {
                if (before.name != tier + " before") continue;
                char text[96];
                std::snprintf(text, sizeof text, "  %s: after / before %.3f (median of the rounds' ratios)\n",
                              tier.c_str(), medianRatio(after, before));
                afterAgainstBefore.push_back(text);
            }
        }
        // The lines by count against the same lines in the workload's order,
        // both laid out anew: what the branches that a line's count decides
        // cost, with whatever else the order changes.
        for (const Variant& sorted : variants) {
            if (sorted.layout != Variant::Layout::kByCount) continue;
            for (const Variant& plain : variants) {
                if (plain.layout != Variant::Layout::kInOrder || plain.convert != sorted.convert) continue;
                char text[128];
                std::snprintf(text, sizeof text, "  %s: by count / in order %.3f (median of the rounds' ratios)\n",
                              plain.name.substr(0, plain.name.rfind(" laid out")).c_str(), medianRatio(sorted, plain));
                afterAgainstBefore.push_back(text);
            }
        }
        for (size_t v = 0; v < variants.size(); ++v) {
            std::vector<double>& ns = variants[v].nsPerLine;
            std::sort(ns.begin(), ns.end());
            std::printf("  %-32s %8.2f %8.2f %8.2f %8.2f %8.2f\n", variants[v].name.c_str(), ns[0],
                        ns[ns.size() / 10], ns[ns.size() / 2], ratios[v].first, ratios[v].second);
        }
        for (const std::string& text : afterAgainstBefore) std::fputs(text.c_str(), stdout);
        if (written == 1) std::printf("\n");  // keeps the conversions' results in use
    }
    return status;
}
