// The lines the benchmarks convert, made before any timing: rows of rendered
// pages and synthetic lines of known shape. Every line's list ends at the
// line's width, so each conversion writes the whole packed line, and every
// line carries the bytes the pixel model gives for it. The synthetic sets
// hold thousands of distinct lines, visited in a shuffled order, so that no
// branch predictor learns them; page rows go in page order, as a host sends
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Workload {
    Workload(std::string name_, std::string description_, int32_t width_ = 0)
        : name(std::move(name_)), description(std::move(description_)), width(width_) {}

    std::string name;
    std::string description;
    int32_t width = 0;
    // All lists one after another; list i is elements[listStart[i]] up to
    // elements[listStart[i + 1]]: element 0, the transitions, RUN_LIST_END.
    std::vector<int32_t> elements;
    std::vector<size_t> listStart{0};
    // The packed lines as the pixel model draws them, bytesPerLine each.
    std::vector<uint8_t> expected;
    uint64_t transitions = 0;  // over all lines
    // The order the timed loops visit the lines in, one round after another.
    std::vector<uint32_t> order;

    size_t LineCount() const { return listStart.size() - 1; }
    size_t BytesPerLine() const { return (size_t(width) + 7) / 8; }
    // What the filter's line buffer holds for this width.
    size_t Capacity() const { return BytesPerLine() + 4; }
    const int32_t* List(size_t line) const { return elements.data() + listStart[line]; }
    size_t ListElements(size_t line) const { return listStart[line + 1] - listStart[line]; }
    const uint8_t* Expected(size_t line) const { return expected.data() + line * BytesPerLine(); }

    // Adds a line from its transitions (ascending, the last one the width).
    void AddLine(const std::vector<int32_t>& lineTransitions);
    // The visiting order: line after line, or a fixed shuffle of them.
    void SetOrder(bool shuffled);
    // The bytes of the largest list, for buffers that take a copy of any.
    size_t LargestListBytes() const;
};

// Synthetic lines, shuffled; the same lines and order on every run.
Workload TextLines();       // 8192 lines, 2480 pixels, 80 transitions inside the line
Workload FaxLines();        // 8192 lines, 1728 pixels, 40
Workload SparseLines();     // 8192 lines, 2480 pixels, 0 to 2
Workload WorstCaseLines();  // 1 line, 2480 pixels, a transition at every pixel
Workload WorstCaseSet();    // 8192 copies of that line, from memory
Workload WideLines();       // 1024 lines, 256008 pixels, 9 inside the line

// The rendered pages (scripts/make-bench-pages), by the prefix of their
// files: a manual in PDF at 300 dpi, and a manual page set by groff at 300
// and at 200 dpi, whose shorter rows give a row's fixed costs more weight.
inline constexpr const char* kPageWorkloads[] = {"page300", "man300", "man200"};

// Every row of the raw PBM files `directory`/`prefix`-NN.pbm, in name
// order. False, with the reason, when there are none or one is unreadable.
bool PageRows(const std::string& directory, const std::string& prefix, Workload& workload,
              std::string& error);

// Fills `expected` from the pixel model and checks what a benchmark relies
// on: each line is drawn whole. False, with the reason, otherwise.
bool PrepareExpected(Workload& workload, std::string& error);
