/*
 * Turns the user's choice of files and pages into lists of page numbers from 1, then plays the
 * chosen pages of several inputs as one stream. Both parsers insist on strictly ascending pages,
 * because the chained source only moves forward through each input and cannot go back for an
 * earlier page. A caller asks for a page and then for its lines, which come from whichever input
 * is current. When an input has no more chosen pages it is released and the next one takes over.
 */
#include "tools/tavrun/input_list.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "tools/tavrun/platform.h"
#include "tools/tavrun/tool_error.h"

namespace {

// Empty text, signs and spaces are refused, so "1,,3" or a trailing comma fails as a page number.
bool IsDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A page number of at most 9 digits (more pages than a TIFF file can hold).
bool ParsePage(const std::string& text, int& page) {
    // Nine digits fit in an int, so atoi cannot overflow, nor can adding 1 to the result.
    if (!IsDigits(text) || text.size() > 9) return false;
    page = std::atoi(text.c_str());
    return true;
}

// Empty parts are kept: "1,,3" gives three parts, and empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Equal neighbours count as a problem too, so a page cannot be chosen twice.
std::string AscendingProblem(const std::vector<int>& pages) {
    for (size_t i = 1; i < pages.size(); ++i) {
        if (pages[i] <= pages[i - 1]) {
            return "pages are taken in the order of the file: " + std::to_string(pages[i]) + " after " +
                   std::to_string(pages[i - 1]);
        }
    }
    return "";
}

class ChainedSource : public ImageSource {
public:
    ChainedSource(const std::vector<InputPages>& inputs, DamageLog& damage) : inputs_(inputs) {
        // Every input is opened first: a missing one fails before any work.
        for (const InputPages& input : inputs_) sources_.push_back(OpenSource(input.path, damage));
        chosen_.assign(inputs_.size(), 0);
        for (size_t i = 0; i < inputs_.size(); ++i) {
            int pages = inputs_[i].pages.empty() ? sources_[i]->TotalPages() : int(inputs_[i].pages.size());
            // One input that cannot tell its page count makes the whole total 0, which stands for
            // unknown.
            if (pages <= 0) {
                totalPages_ = 0;
                break;
            }
            totalPages_ += pages;
        }
    }

    std::string FormatName() const override { return "several inputs"; }
    int TotalPages() const override { return totalPages_; }
    double Done() const override {
        if (current_ >= sources_.size()) return 1;
        // Each input has an equal share whatever its size: halfway through the second of three
        // gives (1 + 0.5) / 3 = 0.5. A negative answer from the source counts as no progress.
        double part = std::max(0.0, sources_[current_]->Done());
        return (double(current_) + part) / double(sources_.size());
    }

    bool NextPage(PageHeader& header) override {
        while (current_ < sources_.size()) {
            if (NextChosenPage(header)) {
                header.number = ++pagesOut_;
                // The input's own page numbers would say where the page was, not where it is.
                header.tags.hasPageNumber = false;
                return true;
            }
            sources_[current_].reset();  // its files closed, its scratch copy gone
            ++current_;
        }
        return false;
    }

    // Valid only after NextPage has returned true, since past the last input there is no current
    // source.
    void NextLine(std::vector<int32_t>& runList) override { sources_[current_]->NextLine(runList); }

private:
    std::string Name() const { return inputs_[current_].path == "-" ? "standard input" : inputs_[current_].path; }

    // The current input's next chosen page; false when it has no more.
    bool NextChosenPage(PageHeader& header) {
        ImageSource& source = *sources_[current_];
        const std::vector<int>& wanted = inputs_[current_].pages;
        // A reference, so the place in the list is kept from one call to the next.
        size_t& next = chosen_[current_];
        for (;;) {
            if (!wanted.empty() && next == wanted.size()) return false;  // the rest is not read
            if (!source.NextPage(header)) {
                // A chosen page the input does not have; one lost to damage was reported.
                if (!wanted.empty() && wanted[next] > std::max(source.TotalPages(), lastPage_)) {
                    Fail(EXIT_BAD_INPUT, Name() + ": no page " + std::to_string(wanted[next]) + " (it has " +
                                             std::to_string(lastPage_) + (lastPage_ == 1 ? " page)" : " pages)"));
                }
                lastPage_ = 0;
                return false;
            }
            lastPage_ = header.number;
            if (wanted.empty()) return true;
            // Chosen pages that were skipped as damaged are passed over.
            while (next < wanted.size() && wanted[next] < header.number) ++next;
            if (next < wanted.size() && wanted[next] == header.number) {
                ++next;
                return true;
            }
            // An unwanted page is still read row by row and thrown away, so that the source is
            // past it before the next page is asked for.
            std::vector<int32_t> discarded;
            for (uint32_t row = 0; row < header.height; ++row) source.NextLine(discarded);
        }
    }

    std::vector<InputPages> inputs_;
    std::vector<std::unique_ptr<ImageSource>> sources_;
    std::vector<size_t> chosen_;  // per input, its next chosen page's place in pages
    size_t current_ = 0;
    int totalPages_ = 0;
    int pagesOut_ = 0;
    int lastPage_ = 0;  // the current input's last page read
};

}  // namespace

InputPages ParseInputOperand(const std::string& operand) {
    InputPages chosen;
    chosen.path = operand;
    size_t comma = operand.find(',');
    // The file check comes before any splitting, so an existing file called "scan,2" is opened
    // under its full name.
    if (comma == std::string::npos || comma == 0 || operand == "-" || platform::IsRegularFile(operand)) return chosen;
    std::vector<std::string> numbers = Split(operand.substr(comma + 1), ',');
    for (const std::string& number : numbers) {
        int directory = 0;
        if (!ParsePage(number, directory)) return chosen;  // a name with a comma in it
        // The operand counts from 0 and the list from 1: FILE,0,2 takes pages 1 and 3.
        chosen.pages.push_back(directory + 1);
    }
    chosen.path = operand.substr(0, comma);
    if (std::string problem = AscendingProblem(chosen.pages); !problem.empty()) {
        Fail(EXIT_USAGE, operand + ": " + problem + " (see tavrun --help)");
    }
    return chosen;
}

std::string ParsePageList(const std::string& text, std::vector<int>& pages) {
    pages.clear();
    for (const std::string& item : Split(text, ',')) {
        size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        // A single number is parsed into both ends, so "7" is the range 7-7. "-5" and "3-5-7"
        // fail, as one side of the first dash is not all digits.
        bool good = dash == std::string::npos ? ParsePage(item, first) && ParsePage(item, last)
                                              : ParsePage(item.substr(0, dash), first) &&
                                                    ParsePage(item.substr(dash + 1), last);
        if (!good || first < 1 || last < first) {
            return "--pages needs page numbers from 1 and ranges such as 1,3-5, not '" + text + "'";
        }
        // Checked before the range is expanded, so "1-999999999" is refused without filling
        // memory. Exactly 65536 pages still pass.
        if (int64_t(pages.size()) + (last - first) >= 65536) return "--pages chooses more pages than a file holds";
        for (int page = first; page <= last; ++page) pages.push_back(page);
    }
    // Overlaps between items show up here: "1-3,2" is reported as 2 after 3. The list is already
    // filled by then, so callers must look at the returned text first.
    return AscendingProblem(pages);
}

std::unique_ptr<ImageSource> OpenInputs(const std::vector<InputPages>& inputs, DamageLog& damage) {
    // A single input with chosen pages still needs the chained source, which does the picking.
    if (inputs.size() == 1 && inputs[0].pages.empty()) return OpenSource(inputs[0].path, damage);
    return std::make_unique<ChainedSource>(inputs, damage);
}
