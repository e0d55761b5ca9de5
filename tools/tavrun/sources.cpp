// The input readers. TIFF pages are decoded by libtiff (any compression it
// was built with, strips or tiles, either fill order: libtiff hands rows
// over most significant bit first). PBM and the run-list forms are parsed
// here, streaming line by line, so that a truncated file is found at the
// line where it ends.
#include "tools/tavrun/sources.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "tools/tavrun/pam_source.h"
#include "tools/tavrun/png_source.h"
#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/tiff_palette.h"
#include "tools/tavrun/tiff_support.h"
#include "tools/tavrun/tool_error.h"

std::string PageWhere(const std::string& path, int page) {
    return path + ": page " + std::to_string(page);
}

void CheckDimensions(const std::string& path, int page, int64_t width, int64_t height) {
    if (width <= 0) {
        Fail(EXIT_BAD_INPUT, PageWhere(path, page) + ": width " + std::to_string(width) +
                                 " (a line needs at least one pixel)");
    }
    if (width > MAX_WIDTH) {
        Fail(EXIT_BAD_INPUT, PageWhere(path, page) + ": width " + std::to_string(width) +
                                 " is too large (at most " + std::to_string(MAX_WIDTH) + " pixels)");
    }
    if (height <= 0) Fail(EXIT_BAD_INPUT, PageWhere(path, page) + ": the page has no lines");
    if (height > INT32_MAX) {
        Fail(EXIT_BAD_INPUT, PageWhere(path, page) + ": height " + std::to_string(height) + " is too large");
    }
}

namespace {

class File {
public:
    File(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
    ~File() {
        if (file_ != nullptr) std::fclose(file_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

// ---------------------------------------------------------------- TIFF

class TiffSource : public ImageSource {
public:
    TiffSource(const std::string& path, TIFF* tiff) : path_(path), tiff_(tiff) {
        totalPages_ = TIFFNumberOfDirectories(tiff_);
        TakeTiffError();  // a broken chain of directories shows when the page is reached
    }
    ~TiffSource() override { TIFFClose(tiff_); }

    std::string FormatName() const override { return "TIFF"; }
    int TotalPages() const override { return totalPages_; }

    bool NextPage(PageHeader& header) override {
        if (page_ > 0) {
            if (TIFFLastDirectory(tiff_)) return false;
            if (!TIFFReadDirectory(tiff_)) {
                std::string error = TakeTiffError();
                if (error.empty()) return false;
                Fail(EXIT_BAD_INPUT, PageWhere(path_, page_ + 1) + ": " + error);
            }
        }
        ++page_;
        uint32_t width = 0;
        uint32_t height = 0;
        if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) ||
            !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height)) {
            Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": no image width or length");
        }
        uint16_t bitsPerSample = 1;
        uint16_t samplesPerPixel = 1;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
        if (bitsPerSample != 1 || samplesPerPixel != 1) {
            Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": not bilevel (" +
                                     std::to_string(bitsPerSample) + " bits per sample, " +
                                     std::to_string(samplesPerPixel) +
                                     (samplesPerPixel == 1 ? " sample per pixel)" : " samples per pixel)"));
        }
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric);
        if (photometric == PHOTOMETRIC_PALETTE) photometric = BilevelPalettePhotometric(tiff_, PageWhere(path_, page_));
        if (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK) {
            Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": not bilevel (photometric interpretation " +
                                     std::to_string(photometric) + ", " + PhotometricName(photometric) + ")");
        }
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        if (!TIFFIsCODECConfigured(compression)) {
            Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": compression " + std::to_string(compression) +
                                     " (" + CompressionName(compression) + ") cannot be decoded by libtiff");
        }
        CheckDimensions(path_, page_, width, height);

        header = PageHeader{};
        header.width = width;
        header.height = height;
        header.photometric = photometric;
        header.compression = compression;
        float x = 0;
        float y = 0;
        if (TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &y)) {
            header.resolution.present = true;
            header.resolution.x = x;
            header.resolution.y = y;
            TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &header.resolution.unit);
        }
        width_ = width;
        height_ = height;
        row_ = 0;
        rowBytes_ = BytesPerRow(width);
        if (TIFFIsTiled(tiff_)) {
            ReadTiles();
        } else {
            pageBits_.clear();
            tmsize_t scanline = TIFFScanlineSize(tiff_);
            rowBuffer_.assign(std::max<size_t>(rowBytes_, scanline > 0 ? size_t(scanline) : 0), 0);
        }
        return true;
    }

    void NextLine(std::vector<int32_t>& runList) override {
        const uint8_t* row;
        if (!pageBits_.empty()) {
            row = pageBits_.data() + size_t{row_} * rowBytes_;
        } else {
            TiffDecodingGuard guard;
            if (TIFFReadScanline(tiff_, rowBuffer_.data(), row_, 0) < 0) {
                std::string error = TakeTiffError();
                Fail(EXIT_BAD_INPUT, LineWhere() + ": " + (error.empty() ? "cannot be read" : error));
            }
            if (!guard.Warning().empty()) Fail(EXIT_BAD_INPUT, LineWhere() + ": damaged data: " + guard.Warning());
            row = rowBuffer_.data();
        }
        PackedRowToRunList(row, width_, runList);
        ++row_;
    }

private:
    std::string LineWhere() const { return PageWhere(path_, page_) + ", line " + std::to_string(row_ + 1); }

    // Tiles hold rectangles of the page; they are gathered into whole rows.
    void ReadTiles() {
        uint32_t tileWidth = 0;
        uint32_t tileLength = 0;
        TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileLength);
        tmsize_t tileSize = TIFFTileSize(tiff_);
        tmsize_t tileRowBytes = TIFFTileRowSize(tiff_);
        if (tileWidth == 0 || tileLength == 0 || tileWidth % 8 != 0 || tileSize <= 0 || tileRowBytes <= 0) {
            Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": unusable tile layout");
        }
        uint64_t pageBytes = uint64_t{rowBytes_} * height_;
        if (pageBytes > (uint64_t{1} << 30)) {
            Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": tiled page too large to gather (" +
                                     std::to_string(pageBytes) + " bytes)");
        }
        pageBits_.assign(pageBytes, 0);
        std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
        for (uint32_t top = 0; top < height_; top += tileLength) {
            for (uint32_t left = 0; left < width_; left += tileWidth) {
                TiffDecodingGuard guard;
                if (TIFFReadTile(tiff_, tile.data(), left, top, 0, 0) < 0) {
                    std::string error = TakeTiffError();
                    Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ", tile at line " + std::to_string(top + 1) +
                                             ": " + (error.empty() ? "cannot be read" : error));
                }
                if (!guard.Warning().empty()) {
                    Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ", tile at line " + std::to_string(top + 1) +
                                             ": damaged data: " + guard.Warning());
                }
                size_t firstByte = left / 8;
                size_t bytes = std::min<size_t>(size_t(tileRowBytes), rowBytes_ - firstByte);
                for (uint32_t r = 0; r < tileLength && top + r < height_; ++r) {
                    std::memcpy(pageBits_.data() + size_t{top + r} * rowBytes_ + firstByte,
                                tile.data() + size_t{r} * size_t(tileRowBytes), bytes);
                }
            }
        }
    }

    std::string path_;
    TIFF* tiff_;
    int totalPages_ = 0;
    int page_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t row_ = 0;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> rowBuffer_;
    std::vector<uint8_t> pageBits_;  // a whole tiled page, else empty
};

// ---------------------------------------------------------------- PBM

// PBM: "P1" (digits) or "P4" (packed bits, rows padded to whole bytes), a
// 1 bit is black. Several images may follow one another in one file.
class PbmSource : public ImageSource {
public:
    PbmSource(const std::string& path, std::FILE* file) : path_(path), file_(file) {}
    ~PbmSource() override { std::fclose(file_); }

    std::string FormatName() const override { return "PBM"; }

    bool NextPage(PageHeader& header) override {
        int c = std::getc(file_);
        if (page_ > 0) {
            while (c != EOF && IsSpace(c)) c = std::getc(file_);
            if (c == EOF) return false;
        }
        ++page_;
        height_ = 0;
        int kind = std::getc(file_);
        if (c != 'P' || kind == EOF || kind < '1' || kind > '7') {
            if (page_ == 1) Fail(EXIT_BAD_INPUT, path_ + ": not a PBM file");
            Fail(EXIT_BAD_INPUT, path_ + ": unexpected data after page " + std::to_string(page_ - 1));
        }
        if (kind != '1' && kind != '4') {
            const char* what = (kind == '2' || kind == '5') ? "a PGM image"
                               : (kind == '3' || kind == '6') ? "a PPM image" : "a PAM image";
            Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": not bilevel (" + what + ")");
        }
        plain_ = kind == '1';
        int64_t width = ReadHeaderNumber("width");
        int64_t height = ReadHeaderNumber("height");
        // One whitespace character ends the header of a packed image.
        c = std::getc(file_);
        if (c == EOF) Truncated(0);
        if (!IsSpace(c)) Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": bad header");
        CheckDimensions(path_, page_, width, height);

        header = PageHeader{};
        header.width = static_cast<uint32_t>(width);
        header.height = static_cast<uint32_t>(height);
        header.photometric = 0;  // a 1 bit is black
        header.compression = 1;
        width_ = header.width;
        height_ = header.height;
        row_ = 0;
        row.assign(BytesPerRow(width_), 0);
        return true;
    }

    void NextLine(std::vector<int32_t>& runList) override {
        if (plain_) {
            ReadPlainRow();
        } else if (std::fread(row.data(), 1, row.size(), file_) != row.size()) {
            Truncated(row_);
        }
        PackedRowToRunList(row.data(), width_, runList);
        ++row_;
    }

private:
    static bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

    // Whitespace and comments (from '#' to the end of the line) before a token.
    int SkipToToken() {
        int c = std::getc(file_);
        while (c != EOF) {
            if (c == '#') {
                while (c != EOF && c != '\n') c = std::getc(file_);
            } else if (!IsSpace(c)) {
                break;
            } else {
                c = std::getc(file_);
            }
        }
        return c;
    }

    int64_t ReadHeaderNumber(const char* what) {
        int c = SkipToToken();
        if (c == EOF) Truncated(0);
        if (c < '0' || c > '9') Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": bad " + what + " in header");
        int64_t value = 0;
        while (c >= '0' && c <= '9') {
            if (value < (int64_t{1} << 40)) value = value * 10 + (c - '0');  // absurd values stay absurd
            c = std::getc(file_);
        }
        if (c != EOF) std::ungetc(c, file_);
        return value;
    }

    void ReadPlainRow() {
        std::fill(row.begin(), row.end(), uint8_t{0});
        for (uint32_t x = 0; x < width_; ++x) {
            int c = SkipToToken();
            if (c == EOF) Truncated(row_);
            if (c != '0' && c != '1') {
                Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ", line " + std::to_string(row_ + 1) +
                                         ": unexpected character in P1 data");
            }
            if (c == '1') row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    }

    [[noreturn]] void Truncated(uint32_t linesRead) {
        if (std::ferror(file_)) Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": " + std::strerror(errno));
        if (linesRead == 0 && height_ == 0) Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": truncated header");
        Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": truncated at line " + std::to_string(linesRead + 1) +
                                 " of " + std::to_string(height_));
    }

    std::string path_;
    std::FILE* file_;
    int page_ = 0;
    bool plain_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t row_ = 0;
    std::vector<uint8_t> row;
};

// ---------------------------------------------------------------- run lists

// Checks the positions of one line: ascending, within 0 to the width.
void CheckPosition(const std::string& where, int64_t position, int64_t previous, uint32_t width) {
    if (position < 0 || position > width) {
        Fail(EXIT_BAD_INPUT, where + ": position " + std::to_string(position) + " is outside 0 to the width " +
                                 std::to_string(width));
    }
    if (position <= previous) {
        Fail(EXIT_BAD_INPUT, where + ": position " + std::to_string(position) + " does not come after " +
                                 std::to_string(previous));
    }
}

// Text: a header line "width N" starts each image; then one line per scan
// line, holding the positions at which the colour changes, ascending and
// separated by spaces, the first run being white. An empty line is a white
// line. Lines that start with '#' are comments.
class TextRunsSource : public ImageSource {
public:
    TextRunsSource(const std::string& path, std::FILE* file) : path_(path), file_(file) {}
    ~TextRunsSource() override {
        std::fclose(file_);
        std::free(lineText_);
    }

    std::string FormatName() const override { return "run-list text"; }

    bool NextPage(PageHeader& header) override {
        if (!havePending_) {
            // Only comments may come before the first header.
            while (ReadTextLine()) {
                if (IsComment()) continue;
                havePending_ = true;
                break;
            }
            if (!havePending_) {
                if (page_ == 0) Fail(EXIT_BAD_INPUT, path_ + ": no \"width N\" header line");
                return false;
            }
        }
        ++page_;
        havePending_ = false;
        int64_t width = ParseHeader();
        if (width <= 0 || width > MAX_WIDTH) CheckDimensions(path_, page_, width, 1);
        lines_.clear();
        std::vector<int32_t> line;
        while (ReadTextLine()) {
            if (IsComment()) continue;
            if (IsHeader()) {
                havePending_ = true;
                break;
            }
            ParseLine(static_cast<uint32_t>(width), line);
            lines_.push_back(line);
        }
        CheckDimensions(path_, page_, width, static_cast<int64_t>(lines_.size()));
        header = PageHeader{};
        header.width = static_cast<uint32_t>(width);
        header.height = static_cast<uint32_t>(lines_.size());
        header.photometric = 0;  // positions start with a white run, and the lines go out as given
        header.compression = 1;
        next_ = 0;
        return true;
    }

    void NextLine(std::vector<int32_t>& runList) override { runList.swap(lines_[next_++]); }

private:
    bool ReadTextLine() {
        ssize_t length = getline(&lineText_, &lineCapacity_, file_);
        if (length < 0) {
            if (std::ferror(file_)) Fail(EXIT_BAD_INPUT, path_ + ": " + std::strerror(errno));
            return false;
        }
        ++lineNumber_;
        text_.assign(lineText_, size_t(length));
        while (!text_.empty() && (text_.back() == '\n' || text_.back() == '\r')) text_.pop_back();
        return true;
    }

    bool IsComment() const { return !text_.empty() && text_[0] == '#'; }
    bool IsHeader() const { return text_.rfind("width", 0) == 0; }

    std::string Where() const { return path_ + ": line " + std::to_string(lineNumber_); }

    int64_t ParseHeader() {
        size_t at = 5;
        if (!IsHeader() || at >= text_.size() || (text_[at] != ' ' && text_[at] != '\t')) {
            Fail(EXIT_BAD_INPUT, Where() + ": expected a header line \"width N\"");
        }
        std::vector<int64_t> numbers;
        if (!ParseNumbers(at, numbers) || numbers.size() != 1) {
            Fail(EXIT_BAD_INPUT, Where() + ": expected a header line \"width N\"");
        }
        return numbers[0];
    }

    // Reads unsigned decimal numbers separated by blanks from text_[at...].
    bool ParseNumbers(size_t at, std::vector<int64_t>& numbers) const {
        numbers.clear();
        while (at < text_.size()) {
            char c = text_[at];
            if (c == ' ' || c == '\t') {
                ++at;
                continue;
            }
            if (c < '0' || c > '9') return false;
            int64_t value = 0;
            while (at < text_.size() && text_[at] >= '0' && text_[at] <= '9') {
                if (value < (int64_t{1} << 40)) value = value * 10 + (text_[at] - '0');
                ++at;
            }
            if (at < text_.size() && text_[at] != ' ' && text_[at] != '\t') return false;
            numbers.push_back(value);
        }
        return true;
    }

    void ParseLine(uint32_t width, std::vector<int32_t>& line) {
        std::vector<int64_t> positions;
        if (!ParseNumbers(0, positions)) {
            Fail(EXIT_BAD_INPUT, Where() + ": expected positions separated by spaces");
        }
        line.clear();
        line.push_back(0);
        int64_t previous = -1;
        for (int64_t position : positions) {
            CheckPosition(Where(), position, previous, width);
            line.push_back(static_cast<int32_t>(position));
            previous = position;
        }
        if (previous != width) line.push_back(static_cast<int32_t>(width));
        line.push_back(RUN_LIST_TERMINATOR);
    }

    std::string path_;
    std::FILE* file_;
    char* lineText_ = nullptr;
    size_t lineCapacity_ = 0;
    std::string text_;
    uint64_t lineNumber_ = 0;
    bool havePending_ = false;
    int page_ = 0;
    std::vector<std::vector<int32_t>> lines_;
    size_t next_ = 0;
};

// Binary: per image the magic, the width and the line count (little-endian
// 32-bit), then each line's elements exactly as MSG_DATA carries them:
// little-endian signed 32-bit, element 0 is 0, ascending positions up to the
// width, and -1 at the end of the line.
class BinaryRunsSource : public ImageSource {
public:
    BinaryRunsSource(const std::string& path, std::FILE* file) : path_(path), file_(file) {}
    ~BinaryRunsSource() override { std::fclose(file_); }

    std::string FormatName() const override { return "run-list binary"; }

    bool NextPage(PageHeader& header) override {
        uint8_t head[16];
        size_t got = std::fread(head, 1, sizeof head, file_);
        if (got == 0 && page_ > 0 && !std::ferror(file_)) return false;
        ++page_;
        if (std::ferror(file_)) Fail(EXIT_BAD_INPUT, path_ + ": " + std::strerror(errno));
        if (std::memcmp(head, BINARY_RUNS_MAGIC, std::min(got, sizeof BINARY_RUNS_MAGIC)) != 0) {
            Fail(EXIT_BAD_INPUT, path_ + ": unexpected data after page " + std::to_string(page_ - 1));
        }
        if (got != sizeof head) Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": truncated header");
        uint32_t width = LittleEndian(head + 8);
        uint32_t lines = LittleEndian(head + 12);
        CheckDimensions(path_, page_, width, lines);
        header = PageHeader{};
        header.width = width;
        header.height = lines;
        header.photometric = 0;
        header.compression = 1;
        width_ = width;
        height_ = lines;
        row_ = 0;
        return true;
    }

    void NextLine(std::vector<int32_t>& runList) override {
        ++row_;
        runList.clear();
        // Positions ascend within 0 to the width, so a line ends after at most
        // width + 3 elements.
        int64_t previous = -1;
        for (;;) {
            uint8_t bytes[4];
            if (std::fread(bytes, 1, 4, file_) != 4) {
                if (std::ferror(file_)) Fail(EXIT_BAD_INPUT, path_ + ": " + std::strerror(errno));
                Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": truncated at line " + std::to_string(row_) +
                                         " of " + std::to_string(height_));
            }
            int32_t element = static_cast<int32_t>(LittleEndian(bytes));
            if (runList.empty()) {
                if (element != 0) Fail(EXIT_BAD_INPUT, Where() + ": element 0 is " + std::to_string(element) + ", not 0");
            } else if (element == RUN_LIST_TERMINATOR) {
                runList.push_back(element);
                break;
            } else {
                CheckPosition(Where(), element, previous, width_);
                previous = element;
            }
            runList.push_back(element);
        }
    }

private:
    static uint32_t LittleEndian(const uint8_t* b) {
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    std::string Where() const { return PageWhere(path_, page_) + ", line " + std::to_string(row_); }

    std::string path_;
    std::FILE* file_;
    int page_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t row_ = 0;
};

}  // namespace

std::unique_ptr<ImageSource> OpenSource(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) Fail(EXIT_BAD_INPUT, "cannot open " + path + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) Fail(EXIT_BAD_INPUT, "cannot read " + path + ": it is a directory");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) Fail(EXIT_BAD_INPUT, "cannot open " + path + ": " + std::strerror(errno));
    uint8_t magic[8] = {};
    size_t got = std::fread(magic, 1, sizeof magic, file);
    if (std::ferror(file)) {
        int error = errno;
        std::fclose(file);
        Fail(EXIT_BAD_INPUT, "cannot read " + path + ": " + std::strerror(error));
    }
    std::rewind(file);
    if (got == 0) {
        std::fclose(file);
        Fail(EXIT_BAD_INPUT, path + ": empty file");
    }
    bool tiff = got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
                             (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43)));
    if (tiff) {
        std::fclose(file);
        TakeTiffError();
        TIFF* handle = TIFFOpen(path.c_str(), "r");
        if (handle == nullptr) {
            std::string error = TakeTiffError();
            Fail(EXIT_BAD_INPUT, path + ": " + (error.empty() ? "not a readable TIFF file" : error));
        }
        return std::make_unique<TiffSource>(path, handle);
    }
    if (got == sizeof magic && std::memcmp(magic, "\x89PNG\r\n\x1a\n", sizeof magic) == 0) {
        return OpenPngSource(path, file);
    }
    if (got >= 3 && magic[0] == 'P' && magic[1] == '7' && magic[2] == '\n') return OpenPamSource(path, file);
    if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7') {
        return std::make_unique<PbmSource>(path, file);
    }
    if (got == sizeof magic && std::memcmp(magic, BINARY_RUNS_MAGIC, sizeof magic) == 0) {
        return std::make_unique<BinaryRunsSource>(path, file);
    }
    if ((got >= 5 && std::memcmp(magic, "width", 5) == 0) || magic[0] == '#') {
        return std::make_unique<TextRunsSource>(path, file);
    }
    std::fclose(file);
    Fail(EXIT_BAD_INPUT, path + ": not a TIFF, PNG, PBM, PAM or run-list file");
}
