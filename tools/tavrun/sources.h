// The tool's source stage: the images of one input file, one page at a time,
// each line handed out as the run list that a MSG_DATA chunk carries.
// Readers: TIFF (through libtiff), PBM (P1 and P4, several images in one
// file), and the tool's own run-list files, text and binary. Every fault in
// the input ends the run with a ToolError naming the file, page and line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Resolution {
    bool present = false;
    float x = 0;
    float y = 0;
    uint16_t unit = 2;  // TIFF's ResolutionUnit: 1 none, 2 inch, 3 centimetre
};

// Tags of a TIFF page that the output keeps.
struct PageTags {
    uint16_t orientation = 0;  // 0: none given
    std::string description;   // ImageDescription
    std::string documentName;
    std::string pageName;
    bool hasPageNumber = false;
    uint16_t pageNumber[2] = {0, 0};  // the page (from 0) and the pages in all (0: unknown)
    // Make, Model, DateTime, Artist, Copyright, HostComputer as given, and
    // the page's position (see page_tags.h).
    std::vector<std::pair<uint32_t, std::string>> text;
    std::optional<float> xPosition;
    std::optional<float> yPosition;
};

struct PageHeader {
    int number = 0;       // the page's place in the input, from 1
    uint32_t width = 0;   // 1 to MAX_WIDTH pixels
    uint32_t height = 0;  // at least 1 line
    // What the stored bits mean, in TIFF's terms: 0 when a 0 bit is white,
    // 1 when a 0 bit is black. The run lists describe the stored bits.
    int32_t photometric = 0;
    int32_t compression = 1;  // the input's TIFF compression; 1 for the other formats
    Resolution resolution;
    PageTags tags;
};

class ImageSource {
public:
    virtual ~ImageSource() = default;
    virtual std::string FormatName() const = 0;
    // Pages in the whole input when known before reading them, else 0.
    virtual int TotalPages() const { return 0; }
    // How much of the whole input has been handed out, 0 to 1; -1 when not known.
    virtual double Done() const { return -1; }
    // Starts the next page; false at the end of the input.
    virtual bool NextPage(PageHeader& header) = 0;
    // The run list of the page's next line: 0, changes, width, -1.
    virtual void NextLine(std::vector<int32_t>& runList) = 0;
};

// "FILE: page N", the start of a message about one page.
std::string PageWhere(const std::string& path, int page);
// Fails unless 1 <= width <= MAX_WIDTH and 1 <= height <= INT32_MAX.
void CheckDimensions(const std::string& path, int page, int64_t width, int64_t height);

class DamageLog;

// Tells the input's format from its first bytes; "-" is standard input.
// TIFF that is not a regular file (a pipe, standard input) is first copied
// to a scratch file, since libtiff seeks. `damage` must outlive the source.
std::unique_ptr<ImageSource> OpenSource(const std::string& path, DamageLog& damage);

// The decoded pixels of a page that the tool holds at one time (a tile row
// of a tiled page, a strip), at most; a larger layout is refused before
// anything is allocated.
inline constexpr uint64_t MAX_PAGE_BUFFER_BYTES = uint64_t{256} << 20;

// Magic of the binary run-list form: 8 bytes, then width and line count as
// little-endian 32-bit numbers, then the lines' elements.
inline constexpr char BINARY_RUNS_MAGIC[8] = {'T', 'A', 'V', 'R', 'U', 'N', 'S', '1'};
