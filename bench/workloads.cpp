// Workload construction. Synthetic lines come from a fixed-seed generator so
// that every run times the same lines; page rows are read from raw PBM
// (1 = black, which becomes colour 1, a 1 bit, exactly as the row holds it).
#include "bench/workloads.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "convert/run_list.h"
#include "tests/support/pixel_model.h"

void Workload::AddLine(const std::vector<int32_t>& lineTransitions) {
    elements.push_back(0);  // element 0: read only in the opposite polarity
    elements.insert(elements.end(), lineTransitions.begin(), lineTransitions.end());
    elements.push_back(RUN_LIST_END);
    listStart.push_back(elements.size());
    transitions += lineTransitions.size();
}

void Workload::SetOrder(bool shuffled) {
    order.resize(LineCount());
    for (size_t line = 0; line < order.size(); ++line) order[line] = static_cast<uint32_t>(line);
    if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(20261224));
}

size_t Workload::LargestListBytes() const {
    size_t largest = 0;
    for (size_t line = 0; line < LineCount(); ++line) largest = std::max(largest, 4 * ListElements(line));
    return largest;
}

namespace {

class Generator {
public:
    explicit Generator(uint32_t seed) : engine_(seed) {}
    // A number from low to high, both included.
    int32_t Between(int32_t low, int32_t high) {
        return low + static_cast<int32_t>(engine_() % uint32_t(high - low + 1));
    }

private:
    std::mt19937 engine_;
};

// Lines in a synthetic set: enough that their branches cannot be learnt.
constexpr int kSyntheticLines = 8192;

// Lines of `blackRuns` strokes after a left margin, as a text or fax line
// crosses letters: short black runs, white gaps of a few to tens of pixels.
Workload StrokeLines(std::string name, std::string description, int32_t width, int blackRuns,
                     int32_t widestGap, uint32_t seed) {
    Workload workload(std::move(name), std::move(description), width);
    Generator random(seed);
    for (int line = 0; line < kSyntheticLines; ++line) {
        std::vector<int32_t> transitions;
        int32_t x = random.Between(width / 16, width / 6);
        for (int run = 0; run < blackRuns; ++run) {
            transitions.push_back(x);
            x += random.Between(2, 7);
            transitions.push_back(x);
            x += random.Between(3, widestGap);
        }
        transitions.push_back(width);
        workload.AddLine(transitions);
    }
    workload.SetOrder(true);
    return workload;
}

}  // namespace

Workload TextLines() {
    return StrokeLines("text", "synthetic text, 2480 px, 80 transitions + width", 2480, 40, 43, 1);
}

Workload FaxLines() {
    return StrokeLines("fax", "synthetic fax, 1728 px, 40 transitions + width", 1728, 20, 60, 2);
}

Workload SparseLines() {
    Workload workload("sparse", "2480 px, 0 to 2 transitions + width", 2480);
    Generator random(3);
    for (int line = 0; line < kSyntheticLines; ++line) {
        std::vector<int32_t> transitions;
        int inside = line % 3;
        int32_t x = 0;
        for (int k = 0; k < inside; ++k) {
            x = random.Between(x, workload.width - 1);
            transitions.push_back(x);
        }
        transitions.push_back(workload.width);
        workload.AddLine(transitions);
    }
    workload.SetOrder(true);
    return workload;
}

// One line: a transition at every pixel has nothing for a predictor to
// learn, and thousands of such lists (10 KB each) would be timed from memory.
Workload WorstCaseLines() {
    Workload workload("worst", "2480 px, a transition at every pixel", 2480);
    std::vector<int32_t> transitions;
    for (int32_t x = 1; x <= workload.width; ++x) transitions.push_back(x);
    workload.AddLine(transitions);
    workload.SetOrder(false);
    return workload;
}

// The same line as thousands of lists, each its own copy, visited
// shuffled: 81 MB of lists, which come from memory, as a dithered page's
// rows would.
Workload WorstCaseSet() {
    Workload workload("worst-set", "8192 copies of the worst line, shuffled", 2480);
    std::vector<int32_t> transitions;
    for (int32_t x = 1; x <= workload.width; ++x) transitions.push_back(x);
    for (int line = 0; line < kSyntheticLines; ++line) workload.AddLine(transitions);
    workload.SetOrder(true);
    return workload;
}

Workload WideLines() {
    Workload workload("wide", "256008 px, 9 transitions + width", 256008);
    Generator random(5);
    for (int line = 0; line < kSyntheticLines / 8; ++line) {
        std::vector<int32_t> transitions;
        for (int k = 0; k < 9; ++k) transitions.push_back(random.Between(0, workload.width - 1));
        std::sort(transitions.begin(), transitions.end());
        transitions.push_back(workload.width);
        workload.AddLine(transitions);
    }
    workload.SetOrder(true);
    return workload;
}

namespace {

// Reads one PBM header field, skipping white space and comments.
bool ReadHeaderNumber(std::istream& in, long& value) {
    for (;;) {
        int c = in.peek();
        if (c == '#') {
            std::string comment;
            std::getline(in, comment);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            in.get();
        } else {
            break;
        }
    }
    return static_cast<bool>(in >> value);
}

bool ReadPbm(const std::filesystem::path& path, Workload& workload, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    long width = 0, height = 0;
    if (!in.read(magic, 2) || magic[0] != 'P' || magic[1] != '4' || !ReadHeaderNumber(in, width) ||
        !ReadHeaderNumber(in, height) || width <= 0 || height <= 0) {
        error = path.string() + ": not a raw PBM file";
        return false;
    }
    in.get();  // the single white space before the rows
    if (workload.width == 0) workload.width = static_cast<int32_t>(width);
    if (width != workload.width) {
        error = path.string() + ": width " + std::to_string(width) + ", the pages before it " +
                std::to_string(workload.width);
        return false;
    }
    const size_t rowBytes = workload.BytesPerLine();
    std::vector<uint8_t> row(rowBytes);
    for (long y = 0; y < height; ++y) {
        if (!in.read(reinterpret_cast<char*>(row.data()), std::streamsize(rowBytes))) {
            error = path.string() + ": short file";
            return false;
        }
        if (width % 8 != 0) row.back() &= static_cast<uint8_t>(0xFF00u >> (width % 8));
        std::vector<int32_t> transitions;
        int colour = 0;
        for (int32_t x = 0; x < width; ++x) {
            int pixel = (row[x / 8] >> (7 - x % 8)) & 1;
            if (pixel != colour) {
                transitions.push_back(x);
                colour = pixel;
            }
        }
        transitions.push_back(static_cast<int32_t>(width));
        workload.AddLine(transitions);
        workload.expected.insert(workload.expected.end(), row.begin(), row.end());
    }
    return true;
}

}  // namespace

bool PageRows(const std::string& directory, const std::string& prefix, Workload& workload,
              std::string& error) {
    std::vector<std::filesystem::path> pages;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(directory, failure)) {
        std::string file = entry.path().filename().string();
        if (file.rfind(prefix + "-", 0) == 0 && entry.path().extension() == ".pbm") {
            pages.push_back(entry.path());
        }
    }
    if (pages.empty()) {
        error = "no " + prefix + "-*.pbm in " + directory;
        return false;
    }
    std::sort(pages.begin(), pages.end());
    for (const auto& page : pages) {
        if (!ReadPbm(page, workload, error)) return false;
    }
    workload.SetOrder(false);
    return true;
}

bool PrepareExpected(Workload& workload, std::string& error) {
    const size_t bytesPerLine = workload.BytesPerLine();
    const bool rowsGiven = !workload.expected.empty();
    std::vector<uint8_t> drawn(workload.Capacity());
    for (size_t line = 0; line < workload.LineCount(); ++line) {
        size_t written = ModelConvert(workload.List(line), workload.ListElements(line), 1,
                                      drawn.data(), drawn.size());
        if (written != bytesPerLine) {
            error = workload.name + " line " + std::to_string(line) + ": the model draws " +
                    std::to_string(written) + " bytes, not the whole line";
            return false;
        }
        if (!rowsGiven) {
            workload.expected.insert(workload.expected.end(), drawn.begin(),
                                     drawn.begin() + std::ptrdiff_t(bytesPerLine));
        } else if (std::memcmp(drawn.data(), workload.Expected(line), bytesPerLine) != 0) {
            error = workload.name + " line " + std::to_string(line) +
                    ": the model does not give back the page row";
            return false;
        }
    }
    return true;
}
