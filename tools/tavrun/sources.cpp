// The input readers. TIFF pages are decoded by libtiff (any compression it
// was built with, strips or tiles, either fill order: libtiff hands rows
// over most significant bit first). PBM and the run-list forms are parsed
// here, streaming line by line, so that a truncated file is found at the
// line where it ends.
#include "tools/tavrun/sources.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "tools/tavrun/damage.h"
#include "tools/tavrun/input_stream.h"
#include "tools/tavrun/output_file.h"
#include "tools/tavrun/page_tags.h"
#include "tools/tavrun/pam_source.h"
#include "tools/tavrun/platform.h"
#include "tools/tavrun/png_source.h"
#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/tiff_fax_runs.h"
#include "tools/tavrun/tiff_grey.h"
#include "tools/tavrun/tiff_layout.h"
#include "tools/tavrun/tiff_output.h"
#include "tools/tavrun/tiff_palette.h"
#include "tools/tavrun/tiff_support.h"
#include "tools/tavrun/tool_error.h"

// Reads input files and hands their pages on as run lists, one scan line at a time. OpenSource
// looks at the first bytes to choose a reader; the caller then asks for a page with NextPage and
// for its lines with NextLine, one call for each line of the header's height. The PBM and binary
// readers parse a single forward stream, so a page's lines must all be taken before the next page
// is asked for. The TIFF reader passes bad lines and unusable pages to the DamageLog, while the
// stream readers here end with Fail at the first fault.
std::string PageWhere(const std::string& path, int page) {
    return path + ": page " + std::to_string(page);
}

// Why a page of these dimensions cannot go through the filter, or "".
static std::string DimensionProblem(int64_t width, int64_t height) {
    // The parameters are 64-bit so that callers can pass a parsed value before narrowing it: a
    // width of 5000000000 is still seen as too large here, where a 32-bit copy would have wrapped
    // round to a plausible number.
    if (width <= 0) return "width " + std::to_string(width) + " (a line needs at least one pixel)";
    if (width > MAX_WIDTH) {
        return "width " + std::to_string(width) + " is too large (at most " + std::to_string(MAX_WIDTH) + " pixels)";
    }
    if (height <= 0) return "the page has no lines";
    if (height > INT32_MAX) return "height " + std::to_string(height) + " is too large";
    return "";
}

// Ends the run through Fail, for the stream readers, which cannot find the next page once a header
// is bad. The TIFF reader calls DimensionProblem itself, because there a refused page can be
// skipped.
void CheckDimensions(const std::string& path, int page, int64_t width, int64_t height) {
    std::string problem = DimensionProblem(width, height);
    if (!problem.empty()) Fail(EXIT_BAD_INPUT, PageWhere(path, page) + ": " + problem);
}

namespace {

std::string MiB(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// ---------------------------------------------------------------- TIFF

class TiffSource : public ImageSource {
public:
    TiffSource(const std::string& name, TIFF* tiff, DamageLog& damage, std::unique_ptr<ScratchFile> spool)
        : name_(name), tiff_(tiff), damage_(damage), spool_(std::move(spool)) {
        // The count serves only progress and TotalPages; NextPage follows the chain of directories
        // itself and does not stop at this number.
        totalPages_ = TIFFNumberOfDirectories(tiff_);
        TakeTiffError();  // a broken chain of directories shows when the page is reached
    }
    // The source owns the handle. This body runs before the members are destroyed, so libtiff lets
    // go of the file before spool_, which holds the copy it reads, goes away.
    ~TiffSource() override { TIFFClose(tiff_); }

    std::string FormatName() const override { return "TIFF"; }
    int TotalPages() const override { return totalPages_; }
    // Each page counts as an equal share, whatever its height: on page 2 of 4 with 50 of 100 lines
    // delivered, (1 + 0.5) / 4 gives 0.375. A result of -1 means not known; the test for height_ 0
    // also keeps the division valid.
    double Done() const override {
        if (totalPages_ <= 0 || height_ == 0) return -1;
        return std::min(1.0, (page_ - 1 + double(row_) / height_) / totalPages_);
    }

    bool NextPage(PageHeader& header) override {
        for (;;) {
            // The first call moves nowhere, because opening the file has already loaded the first
            // directory. Later calls step to the next one first.
            if (page_ > 0) {
                if (TIFFLastDirectory(tiff_)) return false;
                // Takes away any older warning, so that the one searched for "looping" below
                // belongs to this read of the directory.
                TakeTiffWarning();
                if (!TIFFReadDirectory(tiff_)) {
                    std::string error = TakeTiffError();
                    // A failed read without an error text counts as the end of the pages. With an
                    // error text, the pages after this point cannot be reached, since each
                    // directory holds the offset of the next, so the rest is logged as lost.
                    if (error.empty()) {
                        // A chain of pages that loops back ends where it would repeat itself.
                        if (TakeTiffWarning().find("looping") != std::string::npos) damage_.LoopedBack(name_, page_);
                        return false;
                    }
                    damage_.LostRest(name_, page_ + 1, error);
                    return false;
                }
            }
            ++page_;
            // Stays 0 until StartPage has accepted the page, so Done answers -1 rather than mixing
            // the old page's row with the new page's number.
            height_ = 0;
            std::string problem = StartPage(header);
            if (problem.empty()) return true;
            // The number of a skipped page is used up: if page 2 of 3 is refused, the next header
            // carries number 3, which keeps messages and headers in step with the input.
            damage_.SkippedPage(name_, page_, problem);
        }
    }

    void NextLine(std::vector<int32_t>& runList) override {
        const uint8_t* row;
        if (tiled_) {
            if (row_ % tileLength_ == 0) ReadTileRow();
            row = tileRows_.data() + size_t{row_ % tileLength_} * rowBytes_;
        } else if (faxStripsUsed_) {
            std::string reason;
            // FaxStrips fills runList itself, so this branch returns without going through
            // PackedRowToRunList. The line number is reported from 1, while row_ counts from 0.
            if (faxStrips_->Read(row_, runList, reason) != FaxStrips::Line::Good) {
                damage_.DamagedLine(name_, page_, row_ + 1, reason);
            }
            ++row_;
            return;
        } else {
            // libtiff decoders can report success and yet warn about bad data. The guard gathers
            // the warnings of this one read, so that such a line is logged too, though its decoded
            // pixels are kept.
            TiffDecodingGuard guard;
            bool read = TIFFReadScanline(tiff_, rowBuffer_.data(), row_, 0) >= 0;
            if (!read) {
                std::string error = TakeTiffError();
                damage_.DamagedLine(name_, page_, row_ + 1, error.empty() ? "cannot be read" : error);
                // The buffer may hold the previous line or a half-decoded one; filling it with
                // white keeps that from going out as this line's picture.
                std::fill(rowBuffer_.begin(), rowBuffer_.end(), white_);
            } else if (!guard.Warning().empty()) {
                damage_.DamagedLine(name_, page_, row_ + 1, "damaged data: " + guard.Warning());
            }
            row = rowBuffer_.data();
            // The run-list conversion expects one bit per pixel, so a grey line of one byte per
            // pixel is packed first. This also covers a line just filled with white_.
            if (grey_) {
                PackGreyRow(row, width_, greyPacked_.data());
                row = greyPacked_.data();
            }
        }
        PackedRowToRunList(row, width_, runList);
        ++row_;
    }

private:
    // Reads the current directory's tags into `header` and sets up its
    // buffers; why the page cannot be converted, or "".
    std::string StartPage(PageHeader& header) {
        uint32_t width = 0;
        uint32_t height = 0;
        if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height)) {
            return "no image width or length";
        }
        uint16_t bitsPerSample = 1;
        uint16_t samplesPerPixel = 1;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
        // Two layouts pass: 1 bit with 1 sample, and 8 bits with 1 sample. A page of 8 bits and 3
        // samples is not grey by this test and is refused just below.
        bool grey = bitsPerSample == 8 && samplesPerPixel == 1;
        if ((bitsPerSample != 1 && !grey) || samplesPerPixel != 1) {
            return "not bilevel (" + std::to_string(bitsPerSample) + " bits per sample, " +
                   std::to_string(samplesPerPixel) + (samplesPerPixel == 1 ? " sample per pixel)" : " samples per pixel)");
        }
        // TIFFGetField leaves the variable alone when the tag is absent, so a page without a
        // photometric tag is read as min-is-white.
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric);
        // A one-bit palette page gets past the next check only if photometric has become
        // min-is-white or min-is-black by then. Palette pages with more bits go straight to the
        // refusal.
        if (photometric == PHOTOMETRIC_PALETTE && bitsPerSample == 1) {
            if (std::string problem = BilevelPalettePhotometric(tiff_, photometric); !problem.empty()) return problem;
        }
        if (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK) {
            return "not bilevel (photometric interpretation " + std::to_string(photometric) + ", " +
                   PhotometricName(photometric) + ")";
        }
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        // Asked before any data is read, so that a codec this libtiff was built without gives one
        // reason for the page instead of an error on each line.
        if (!TIFFIsCODECConfigured(compression)) {
            return "compression " + std::to_string(compression) + " (" + CompressionName(compression) +
                   ") cannot be decoded by libtiff";
        }
        // The order matters: each check runs only if the ones before found nothing, so the layout
        // arithmetic sees a width and height that are already above zero and within limits. For
        // pages that are not grey, LayoutProblem also sets the tile members used further down.
        std::string problem = DimensionProblem(width, height);
        if (problem.empty()) problem = grey ? GreyPageProblem(tiff_, width, height) : LayoutProblem(width, height);
        if (problem.empty()) problem = StoredDataProblem(tiff_, width, height, bitsPerSample, compression, FileSize());
        if (!problem.empty()) return problem;

        // Nothing is written to the caller's header until every check has passed, so a refused
        // page does not leave half of its values there.
        header = PageHeader{};
        header.number = page_;
        header.width = width;
        header.height = height;
        header.photometric = photometric;
        header.compression = compression;
        float x = 0;
        float y = 0;
        // A resolution counts as present only if both axes are given; with just one, the header
        // keeps its defaults.
        if (TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &y)) {
            header.resolution.present = true;
            header.resolution.x = x;
            header.resolution.y = y;
            TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &header.resolution.unit);
        }
        ReadTags(header.tags);
        // Drops errors raised by the optional tags, which would otherwise be taken for the reason
        // that the first line failed.
        TakeTiffError();

        width_ = width;
        height_ = height;
        row_ = 0;
        rowBytes_ = BytesPerRow(width);
        // The byte that stands for white: 0x00 where 0 is white, 0xFF where 0 is black. It fits
        // both layouts, being eight white pixels in a packed row and one white pixel in a grey
        // row.
        white_ = photometric == PHOTOMETRIC_MINISWHITE ? 0x00 : 0xFF;
        tiled_ = TIFFIsTiled(tiff_) != 0;
        faxStripsUsed_ = false;
        grey_ = grey;
        if (grey_) greyPacked_.assign(rowBytes_, 0);
        if (tiled_) {
            // A page shorter than its tiles needs room for its own lines only: 100 lines with
            // tiles 256 high take 100 rows, which is also the most that ReadTileRow copies.
            tileRows_.assign(rowBytes_ * std::min(tileLength_, height_), 0);
            tile_.assign(size_t(tileBytes_), 0);
        } else {
            tileRows_.clear();
            tile_.clear();
            // CCITT strips are decoded whole, their lines taken as the decoder's runs.
            if (!faxStrips_) faxStrips_ = std::make_unique<FaxStrips>();
            faxStripsUsed_ = faxStrips_->Install(tiff_, compression, width, height, white_, FileSize());
            tmsize_t scanline = TIFFScanlineSize(tiff_);
            // TIFFReadScanline writes a full scanline as libtiff counts it, which can be more than
            // a packed row: a grey page 1000 pixels wide needs 1000 bytes, where the packed row
            // has 125. The larger of the two sizes is taken.
            rowBuffer_.assign(std::max<size_t>(rowBytes_, scanline > 0 ? size_t(scanline) : 0), 0);
        }
        return "";
    }

    // Strips and tiles, checked against the page and the memory cap before
    // a byte is allocated for them. Sets tileWidth_, tileLength_, tileBytes_.
    std::string LayoutProblem(uint32_t width, uint32_t height) {
        uint64_t rowBytes = BytesPerRow(width);
        if (!TIFFIsTiled(tiff_)) {
            // The tag's default when absent is the largest 32-bit number, meaning one strip for
            // the whole page. Capping it at the height turns that into a real line count, and
            // raising 0 to 1 keeps the product from vanishing.
            uint32_t rowsPerStrip = height;
            TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            uint64_t stripBytes = rowBytes * std::min(std::max<uint32_t>(rowsPerStrip, 1), height);
            if (stripBytes > MAX_PAGE_BUFFER_BYTES) {
                return "a strip of " + std::to_string(std::min(rowsPerStrip, height)) + " lines needs " +
                       std::to_string(stripBytes) + " bytes, more than the " + MiB(MAX_PAGE_BUFFER_BYTES) +
                       " tavrun holds of a page";
            }
            return "";
        }
        uint32_t tileWidth = 0;
        uint32_t tileLength = 0;
        TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileLength);
        // A zero width would keep the loop in ReadTileRow from advancing, and a zero length would
        // divide by zero in NextLine. Widths must be multiples of 8 so that each tile starts on a
        // byte boundary and can be copied with memcpy.
        if (tileWidth == 0 || tileLength == 0 || tileWidth % 8 != 0) {
            return "unusable tile layout (" + std::to_string(tileWidth) + " x " + std::to_string(tileLength) + ")";
        }
        // Tiles may reach far past the page's edges (a writer's fixed tile
        // size on a small page): only their bytes are limited.
        uint64_t tileBytes = uint64_t{tileWidth / 8} * tileLength;
        // Both buffers are held at once, so their sum is what is limited. For a page 1000 pixels
        // wide with tiles of 256 x 256, a tile takes 32 * 256 = 8192 bytes and the gathered rows
        // 125 * 256 = 32000, together 40192.
        uint64_t rowsBytes = rowBytes * std::min(tileLength, height);
        if (tileBytes + rowsBytes > MAX_PAGE_BUFFER_BYTES) {
            return "tiles of " + std::to_string(tileWidth) + " x " + std::to_string(tileLength) + " pixels need " +
                   std::to_string(tileBytes + rowsBytes) + " bytes, more than the " + MiB(MAX_PAGE_BUFFER_BYTES) +
                   " tavrun holds of a page";
        }
        tmsize_t libtiffBytes = TIFFTileSize(tiff_);
        TakeTiffError();
        // TIFFReadTile writes as many bytes as libtiff reckons for a tile, while tile_ is sized
        // from tileBytes; a difference would mean writing past the buffer or misplacing the rows.
        if (libtiffBytes <= 0 || uint64_t(libtiffBytes) != tileBytes) return "unusable tile layout";
        // Set only after all the checks, as the values that the buffers and the tile loops rely
        // on.
        tileWidth_ = tileWidth;
        tileLength_ = tileLength;
        tileBytes_ = tileBytes;
        return "";
    }

    // Asks through the handle's own size procedure, so the answer is for the file libtiff is
    // really reading, which for a pipe is the scratch copy.
    uint64_t FileSize() const {
        toff_t size = TIFFGetSizeProc(tiff_)(TIFFClientdata(tiff_));
        return uint64_t(size);
    }

    void ReadTags(PageTags& tags) {
        uint16_t orientation = 0;
        if (TIFFGetField(tiff_, TIFFTAG_ORIENTATION, &orientation)) tags.orientation = orientation;
        const char* text = nullptr;
        if (TIFFGetField(tiff_, TIFFTAG_IMAGEDESCRIPTION, &text) && text != nullptr) tags.description = text;
        if (TIFFGetField(tiff_, TIFFTAG_DOCUMENTNAME, &text) && text != nullptr) tags.documentName = text;
        if (TIFFGetField(tiff_, TIFFTAG_PAGENAME, &text) && text != nullptr) tags.pageName = text;
        ReadKeptTags(tiff_, tags);
        uint16_t number = 0;
        uint16_t pages = 0;
        // This one tag yields two values, the page's number and the total, so two pointers must be
        // passed.
        if (TIFFGetField(tiff_, TIFFTAG_PAGENUMBER, &number, &pages)) {
            tags.hasPageNumber = true;
            tags.pageNumber[0] = number;
            tags.pageNumber[1] = pages;
        }
    }

    // The tiles across the page from line row_ on, gathered into whole rows;
    // a tile that cannot be read leaves its part of the rows white.
    void ReadTileRow() {
        // NextLine calls this only when row_ is a multiple of the tile length, so row_ is the top
        // line of a row of tiles.
        uint32_t top = row_;
        // The last row of tiles may reach below the page: with 300 lines and tiles 256 high, the
        // second batch holds only 44.
        uint32_t rows = std::min(tileLength_, height_ - top);
        size_t tileRowBytes = tileWidth_ / 8;
        for (uint32_t left = 0; left < width_; left += tileWidth_) {
            size_t firstByte = left / 8;
            // The last tile may also reach past the right edge. At a width of 1000 with tiles 256
            // wide, the fourth tile starts at byte 96 of a 125-byte row, so 29 of its 32 bytes are
            // copied; copying all of them would spill into the next row.
            size_t bytes = std::min(tileRowBytes, rowBytes_ - firstByte);
            std::string problem;
            {
                TiffDecodingGuard guard;
                // What a decoder that stops early does not reach stays white.
                std::fill(tile_.begin(), tile_.end(), white_);
                if (TIFFReadTile(tiff_, tile_.data(), left, top, 0, 0) < 0) {
                    std::string error = TakeTiffError();
                    problem = error.empty() ? "cannot be read" : error;
                    // Filled again because a failed decode may have left part of its output
                    // behind. After a mere warning the decoded pixels are kept instead.
                    std::fill(tile_.begin(), tile_.end(), white_);
                } else if (!guard.Warning().empty()) {
                    problem = "damaged data: " + guard.Warning();
                }
            }
            for (uint32_t r = 0; r < rows; ++r) {
                if (!problem.empty()) {
                    // One bad tile touches every line it covers, so each of them is logged, with
                    // the tile's left pixel. Two bad tiles side by side therefore log the same
                    // line twice.
                    damage_.DamagedLine(name_, page_, top + r + 1, "tile at pixel " + std::to_string(left) + ": " + problem);
                }
                std::memcpy(tileRows_.data() + size_t{r} * rowBytes_ + firstByte, tile_.data() + size_t{r} * tileRowBytes,
                            bytes);
            }
        }
    }

    std::string name_;
    TIFF* tiff_;
    DamageLog& damage_;
    std::unique_ptr<ScratchFile> spool_;  // the copy of a pipe that libtiff reads
    int totalPages_ = 0;
    int page_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    // The next line to hand out, counted from 0.
    uint32_t row_ = 0;
    size_t rowBytes_ = 0;
    uint8_t white_ = 0;
    std::unique_ptr<FaxStrips> faxStrips_;  // for CCITT-coded strips
    bool faxStripsUsed_ = false;            // this page's
    bool tiled_ = false;
    bool grey_ = false;                // 8 bits per sample, only 0 and 255
    std::vector<uint8_t> greyPacked_;  // its line as bits
    uint32_t tileWidth_ = 0;
    uint32_t tileLength_ = 0;
    uint64_t tileBytes_ = 0;
    std::vector<uint8_t> rowBuffer_;
    std::vector<uint8_t> tile_;
    std::vector<uint8_t> tileRows_;  // a tile row of a tiled page, as whole rows
};

// ---------------------------------------------------------------- PBM

// A reader of a byte stream: its progress is the part of the file read.
class StreamSource : public ImageSource {
public:
    // size_ is worked out through the member in_, as the parameter has been moved from by then.
    // This needs in_ to stay declared before size_, since members are set up in the order of their
    // declaration.
    StreamSource(const std::string& path, std::unique_ptr<InputStream> in)
        : path_(path), in_(std::move(in)), size_(platform::RegularFileSize(in_->File())) {}
    // Without a positive size there is nothing to measure against, so the answer is -1. The cap at
    // 1.0 covers a file that has grown since it was opened.
    double Done() const override { return size_ > 0 ? std::min(1.0, double(in_->Position()) / double(size_)) : -1; }

protected:
    // A read error, with the system's reason.
    [[noreturn]] void ReadFailed() const {
        Fail(EXIT_BAD_INPUT, "cannot read " + path_ + ": " + platform::ErrorText(in_->Error()));
    }

    std::string path_;
    std::unique_ptr<InputStream> in_;
    int64_t size_;
};

// PBM: "P1" (digits) or "P4" (packed bits, rows padded to whole bytes), a
// 1 bit is black. Several images may follow one another in one file.
class PbmSource : public StreamSource {
public:
    using StreamSource::StreamSource;

    std::string FormatName() const override { return "PBM"; }

    bool NextPage(PageHeader& header) override {
        // The first image must start at once with 'P'; only before later images is whitespace
        // skipped. Running out of input there is the normal end of the file, unless the stream
        // reports a read error.
        int c = in_->Get();
        if (page_ > 0) {
            while (c != EOF && IsSpace(c)) c = in_->Get();
            if (c == EOF) {
                if (in_->Failed()) ReadFailed();
                return false;
            }
        }
        ++page_;
        // Marks the header as not yet read, which is how Truncated tells a cut header from cut
        // pixel data.
        height_ = 0;
        int kind = in_->Get();
        if (c != 'P' || kind == EOF || kind < '1' || kind > '7') {
            // A read error also shows up as EOF, so it is checked first; otherwise a failing disk
            // would be reported as a file of the wrong kind.
            if (in_->Failed()) ReadFailed();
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
        c = in_->Get();
        if (c == EOF) Truncated(0);
        // ReadHeaderNumber put back the character after the height's last digit, so this is that
        // character. In a packed image the next byte is already pixel data, even if it looks like
        // a space, so no more may be skipped.
        if (!IsSpace(c)) Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": bad header");
        // Done on the 64-bit values, before the casts below could cut them down to 32 bits.
        CheckDimensions(path_, page_, width, height);

        header = PageHeader{};
        header.number = page_;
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
        } else if (in_->Read(row.data(), row.size()) != row.size()) {
            Truncated(row_);
        }
        PackedRowToRunList(row.data(), width_, runList);
        ++row_;
    }

private:
    static bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

    // Whitespace and comments (from '#' to the end of the line) before a token.
    int SkipToToken() {
        // The newline that ends a comment stays in c and is then skipped as whitespace.
        // ReadPlainRow uses this too, so comments are accepted between the digits of a P1 image as
        // well.
        int c = in_->Get();
        while (c != EOF) {
            if (c == '#') {
                while (c != EOF && c != '\n') c = in_->Get();
            } else if (!IsSpace(c)) {
                break;
            } else {
                c = in_->Get();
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
            // Growth stops once the value reaches 2 to the 40th, so a long row of digits cannot
            // overflow, yet the result is still far beyond 32 bits and fails the later check. The
            // remaining digits are still consumed.
            if (value < (int64_t{1} << 40)) value = value * 10 + (c - '0');  // absurd values stay absurd
            c = in_->Get();
        }
        // Gives back the character after the number, which NextPage needs to see as the end of the
        // header.
        if (c != EOF) in_->Unget();
        return value;
    }

    void ReadPlainRow() {
        // Only 1 bits are set below, so the black pixels of the line before must be cleared first.
        std::fill(row.begin(), row.end(), uint8_t{0});
        // Pixels are counted, not text lines: digits may stand together or apart, and a line break
        // in the file has no meaning for the rows.
        for (uint32_t x = 0; x < width_; ++x) {
            int c = SkipToToken();
            if (c == EOF) Truncated(row_);
            if (c != '0' && c != '1') {
                Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ", line " + std::to_string(row_ + 1) +
                                         ": unexpected character in P1 data");
            }
            // The leftmost pixel is the highest bit, as in a packed row: pixel 10 goes into byte 1
            // as 0x80 >> 2, which is 0x20.
            if (c == '1') row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    }

    [[noreturn]] void Truncated(uint32_t linesRead) {
        if (in_->Failed()) ReadFailed();
        if (linesRead == 0 && height_ == 0) Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": truncated header");
        Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": truncated at line " + std::to_string(linesRead + 1) +
                                 " of " + std::to_string(height_));
    }

    int page_ = 0;
    bool plain_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t row_ = 0;
    std::vector<uint8_t> row;
};

// ---------------------------------------------------------------- run lists

// Checks the positions of one line: ascending, within 0 to the width. The
// place is named only when a check fails: building it for every position
// would cost more than the reading.
template <class Where>
void CheckPosition(Where where, int64_t position, int64_t previous, uint32_t width) {
    if (position < 0 || position > width) {
        Fail(EXIT_BAD_INPUT, where() + ": position " + std::to_string(position) + " is outside 0 to the width " +
                                 std::to_string(width));
    }
    // Callers start with previous at -1, so 0 is allowed as the first position; it makes the
    // opening white run empty, for a line that begins in black. Equal positions are refused.
    if (position <= previous) {
        Fail(EXIT_BAD_INPUT, where() + ": position " + std::to_string(position) + " does not come after " +
                                 std::to_string(previous));
    }
}

// Text: a header line "width N" starts each image; then one line per scan
// line, holding the positions at which the colour changes, ascending and
// separated by spaces, the first run being white. An empty line is a white
// line. Lines that start with '#' are comments. A page is read whole (its
// height is the number of its lines), into flat storage: every position of
// the page one after another, and where each line's positions end, so that
// the memory is in proportion to the text.
class TextRunsSource : public StreamSource {
public:
    using StreamSource::StreamSource;

    std::string FormatName() const override { return "run-list text"; }

    bool NextPage(PageHeader& header) override {
        // A page ends where the next header line is met, so that line has already been read. It
        // waits in text_, with havePending_ set, for the following call.
        if (!havePending_) {
            // Only comments may come before the first header.
            while (ReadTextLine()) {
                if (IsComment()) continue;
                havePending_ = true;
                break;
            }
            if (!havePending_) {
                // A file with nothing but comments is an error, while running out of lines after a
                // page is the normal end.
                if (page_ == 0) Fail(EXIT_BAD_INPUT, path_ + ": no \"width N\" header line");
                return false;
            }
        }
        ++page_;
        havePending_ = false;
        // Must come before the next ReadTextLine, which replaces the header in text_. It also
        // refuses a first line that is neither a comment nor a header.
        int64_t width = ParseHeader();
        // Tests the width before the page's lines are read, passing a height of 1 that cannot
        // fail. The real height is known only after the loop and is checked then, which also
        // catches a header with no lines after it.
        if (width <= 0 || width > MAX_WIDTH) CheckDimensions(path_, page_, width, 1);
        width_ = static_cast<uint32_t>(width);
        positions_.clear();
        lineEnds_.clear();
        while (ReadTextLine()) {
            if (IsComment()) continue;
            if (IsHeader()) {
                havePending_ = true;
                break;
            }
            ParseLine();
        }
        CheckDimensions(path_, page_, width, static_cast<int64_t>(lineEnds_.size()));
        header = PageHeader{};
        header.number = page_;
        header.width = width_;
        header.height = static_cast<uint32_t>(lineEnds_.size());
        header.photometric = 0;  // positions start with a white run, and the lines go out as given
        header.compression = 1;
        next_ = 0;
        return true;
    }

    void NextLine(std::vector<int32_t>& runList) override {
        // With width 10 and the lines "3 7", an empty one and "10", positions_ holds 3 7 10 and
        // lineEnds_ holds 2 2 3. They come out as 0 3 7 10, then 0 10, then 0 10, each followed by
        // the terminator.
        size_t begin = next_ == 0 ? 0 : lineEnds_[next_ - 1];
        size_t end = lineEnds_[next_++];
        runList.clear();
        runList.push_back(0);
        runList.insert(runList.end(), positions_.begin() + ptrdiff_t(begin), positions_.begin() + ptrdiff_t(end));
        // The list must close with the width; it is added only if the text did not already end
        // with it, as a repeated position would make an extra, empty run.
        if (end == begin || positions_[end - 1] != static_cast<int32_t>(width_)) {
            runList.push_back(static_cast<int32_t>(width_));
        }
        runList.push_back(RUN_LIST_TERMINATOR);
    }

private:
    bool ReadTextLine() {
        if (!in_->ReadLine(text_)) {
            if (in_->Failed()) ReadFailed();
            return false;
        }
        ++lineNumber_;
        return true;
    }

    // Only a '#' in the first column makes a comment; one after a blank or a number fails as a bad
    // position.
    bool IsComment() const { return !text_.empty() && text_[0] == '#'; }
    // Tests just the first five letters, so "widths 5" also counts as a header here and is then
    // refused by ParseHeader.
    bool IsHeader() const { return text_.rfind("width", 0) == 0; }

    std::string FileLine() const { return "line " + std::to_string(lineNumber_) + " of the file"; }
    // A scan line, and the line of the file it is on.
    std::string ScanLineWhere() const {
        return PageWhere(path_, page_) + ", line " + std::to_string(lineEnds_.size() + 1) + " (" + FileLine() + ")";
    }

    int64_t ParseHeader() {
        // The length of "width". A blank must follow, and then exactly one number: "width" alone
        // and "width 10 20" both fail.
        size_t at = 5;
        bool good = IsHeader() && at < text_.size() && (text_[at] == ' ' || text_[at] == '\t');
        int64_t width = 0;
        size_t count = 0;
        if (good) {
            good = ParseNumbers(at, [&](int64_t value) {
                width = value;
                ++count;
            });
        }
        if (!good || count != 1) Fail(EXIT_BAD_INPUT, path_ + ": " + FileLine() + ": expected a header line \"width N\"");
        return width;
    }

    // Hands each unsigned decimal number in text_[at...], separated by
    // blanks, to `take`; false at anything else.
    template <class Take>
    bool ParseNumbers(size_t at, Take take) const {
        while (at < text_.size()) {
            char c = text_[at];
            if (c == ' ' || c == '\t') {
                ++at;
                continue;
            }
            if (c < '0' || c > '9') return false;
            int64_t value = 0;
            while (at < text_.size() && text_[at] >= '0' && text_[at] <= '9') {
                // Stops growing well short of 64-bit overflow, while staying above any 32-bit
                // width, so the range check still refuses it.
                if (value < (int64_t{1} << 40)) value = value * 10 + (text_[at] - '0');
                ++at;
            }
            // A number must end at a blank or at the end of the line, so "12a" is refused before
            // 12 reaches `take`. Numbers earlier in the line have been handed over by then.
            if (at < text_.size() && text_[at] != ' ' && text_[at] != '\t') return false;
            take(value);
        }
        return true;
    }

    void ParseLine() {
        // Stops before the line count passes what a header may carry. The height handed over is
        // one past the limit, so CheckDimensions is sure to fail.
        if (lineEnds_.size() >= INT32_MAX) CheckDimensions(path_, page_, width_, int64_t{INT32_MAX} + 1);
        int64_t previous = -1;
        bool good = ParseNumbers(0, [&](int64_t position) {
            // The lambda puts off building the place text until a check fails.
            CheckPosition([this] { return ScanLineWhere(); }, position, previous, width_);
            positions_.push_back(static_cast<int32_t>(position));
            previous = position;
        });
        if (!good) Fail(EXIT_BAD_INPUT, ScanLineWhere() + ": expected positions separated by spaces");
        // The line ends are kept as 32-bit values, so a larger total would wrap round and point
        // NextLine at the wrong positions.
        if (positions_.size() > UINT32_MAX) Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": too many positions in one page");
        // An empty line adds no positions and so repeats the previous end, which NextLine reads as
        // a white line.
        lineEnds_.push_back(static_cast<uint32_t>(positions_.size()));
    }

    std::string text_;
    uint64_t lineNumber_ = 0;
    bool havePending_ = false;
    int page_ = 0;
    uint32_t width_ = 0;
    std::vector<int32_t> positions_;  // the page's positions, line after line
    std::vector<uint32_t> lineEnds_;  // where each line's positions end
    size_t next_ = 0;
};

// Binary: per image the magic, the width and the line count (little-endian
// 32-bit), then each line's elements exactly as MSG_DATA carries them:
// little-endian signed 32-bit, element 0 is 0, ascending positions up to the
// width, and -1 at the end of the line.
class BinaryRunsSource : public StreamSource {
public:
    using StreamSource::StreamSource;

    std::string FormatName() const override { return "run-list binary"; }

    bool NextPage(PageHeader& header) override {
        uint8_t head[16];
        size_t got = in_->Read(head, sizeof head);
        // Checked before the test for zero bytes, so that a read error is not taken for the end of
        // the file.
        if (in_->Failed()) ReadFailed();
        if (got == 0 && page_ > 0) return false;
        ++page_;
        // Compares only as many bytes as arrived. A tail that matches the magic so far is then
        // reported as a truncated header, and anything else as unexpected data.
        if (std::memcmp(head, BINARY_RUNS_MAGIC, std::min(got, sizeof BINARY_RUNS_MAGIC)) != 0) {
            Fail(EXIT_BAD_INPUT, path_ + ": unexpected data after page " + std::to_string(page_ - 1));
        }
        if (got != sizeof head) Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": truncated header");
        uint32_t width = LittleEndian(head + 8);
        uint32_t lines = LittleEndian(head + 12);
        CheckDimensions(path_, page_, width, lines);
        header = PageHeader{};
        header.number = page_;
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
        // Counted up first, so here row_ is already the line's number from 1 and the messages use
        // it as it is, unlike in the other readers.
        ++row_;
        runList.clear();
        // Positions ascend within 0 to the width, so a line ends after at most
        // width + 3 elements.
        int64_t previous = -1;
        for (;;) {
            uint8_t bytes[4];
            if (in_->Read(bytes, 4) != 4) {
                if (in_->Failed()) ReadFailed();
                Fail(EXIT_BAD_INPUT, PageWhere(path_, page_) + ": truncated at line " + std::to_string(row_) +
                                         " of " + std::to_string(height_));
            }
            int32_t element = static_cast<int32_t>(LittleEndian(bytes));
            // Element 0 is checked apart and leaves previous at -1, so the next element may be 0
            // again: 0 0 5 10 -1 is a line that starts with 5 black pixels.
            if (runList.empty()) {
                if (element != 0) Fail(EXIT_BAD_INPUT, Where() + ": element 0 is " + std::to_string(element) + ", not 0");
            } else if (element == RUN_LIST_TERMINATOR) {
                // Stored here because the break skips the push at the end of the loop; the
                // terminator is part of the list handed on.
                runList.push_back(element);
                break;
            } else {
                CheckPosition([this] { return Where(); }, element, previous, width_);
                previous = element;
            }
            runList.push_back(element);
        }
    }

private:
    static uint32_t LittleEndian(const uint8_t* b) {
        // Each byte is widened to unsigned before the shift, so a high top byte cannot overflow a
        // signed int. Four bytes of 0xFF give 0xFFFFFFFF, which the caller's cast turns into -1.
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    std::string Where() const { return PageWhere(path_, page_) + ", line " + std::to_string(row_); }

    int page_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t row_ = 0;
};

// Copies what is left of `in` into a new scratch file, for libtiff to seek in.
std::unique_ptr<ScratchFile> Spool(InputStream& in, const std::string& name) {
    auto spool = std::make_unique<ScratchFile>();
    // A scratch file that cannot be written is the scratch directory's fault, not the input's.
    spool->Create(platform::ScratchDirectory() + "tavrun-input-", EXIT_OUTPUT,
                  "a scratch copy of " + name + " " + ScratchFolderText());
    std::string copy = "the scratch copy " + spool->Path() + " of " + name;
    // The smart pointer closes the file if one of the failures below leaves the function early.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(spool->Path(), "wb"), &std::fclose);
    if (file == nullptr) Fail(EXIT_OUTPUT, "cannot write " + copy + ": " + platform::ErrorText(errno));
    std::vector<uint8_t> block(1 << 16);
    for (;;) {
        size_t got = in.Read(block.data(), block.size());
        // Tested before the byte count, since a failed read may also return 0 and would then pass
        // for the end of the input, leaving a copy cut short.
        if (in.Failed()) Fail(EXIT_BAD_INPUT, "cannot read " + name + ": " + platform::ErrorText(in.Error()));
        if (got == 0) break;
        if (std::fwrite(block.data(), 1, got, file.get()) != got) {
            Fail(EXIT_OUTPUT, "cannot write " + copy + ": " + platform::ErrorText(errno));
        }
    }
    // Closed by hand because buffered bytes may be written only now, and a full disk would show
    // here; the pointer's own deleter would lose that result. Closing also completes the copy
    // before libtiff opens it by its path.
    if (std::fclose(file.release()) != 0) Fail(EXIT_OUTPUT, "cannot write " + copy + ": " + platform::ErrorText(errno));
    return spool;
}

}  // namespace

std::unique_ptr<ImageSource> OpenSource(const std::string& path, DamageLog& damage) {
    bool standardInput = path == "-";
    std::string name = standardInput ? "standard input" : path;
    std::FILE* file = stdin;
    if (standardInput) {
        // Must come before the first read: on Windows, text mode would change line ends and stop
        // at a Ctrl-Z byte inside binary data.
        platform::SetBinary(stdin);
    } else {
        if (platform::IsDirectory(path)) Fail(EXIT_BAD_INPUT, "cannot read " + path + ": it is a directory");
        file = platform::OpenFile(path, "rb");
        if (file == nullptr) Fail(EXIT_BAD_INPUT, "cannot open " + path + ": " + platform::ErrorText(errno));
    }
    auto in = std::make_unique<InputStream>(file);
    uint8_t magic[8] = {};
    // Peeks rather than reads, because the chosen reader parses the file from its first byte,
    // magic included, and Spool has to copy those bytes too.
    size_t got = in->Peek(magic, sizeof magic);
    if (in->Failed()) Fail(EXIT_BAD_INPUT, "cannot read " + name + ": " + platform::ErrorText(in->Error()));
    if (got == 0) Fail(EXIT_BAD_INPUT, name + ": empty file");
    // "II" marks little-endian and "MM" big-endian files, so the version number's two bytes swap
    // places; 42 is classic TIFF and 43 is BigTIFF.
    bool tiff = got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
                             (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43)));
    if (tiff) {
        std::unique_ptr<ScratchFile> spool;
        std::string tiffPath = path;
        // libtiff jumps about in the file, which a pipe cannot do, so anything but a regular file
        // is copied first. The spool must be filled before `in` is given up below.
        if (standardInput || !platform::IsRegularFile(path)) {
            spool = Spool(*in, name);
            tiffPath = spool->Path();
        }
        in.reset();
        // Clears an older error, so that the text taken after a failed open belongs to this file.
        TakeTiffError();
        NameTiffFile(tiffPath);
        TIFF* handle = OpenTiffFile(tiffPath, "r");
        if (handle == nullptr) {
            std::string error = TakeTiffError();
            Fail(EXIT_BAD_INPUT, name + ": " + (error.empty() ? "not a readable TIFF file" : error));
        }
        // Passes on `name` rather than tiffPath, so that messages speak of the user's input and
        // not of the scratch copy. The spool goes along to live as long as the handle.
        return std::make_unique<TiffSource>(name, handle, damage, std::move(spool));
    }
    if (got == sizeof magic && std::memcmp(magic, "\x89PNG\r\n\x1a\n", sizeof magic) == 0) {
        return OpenPngSource(name, std::move(in));
    }
    // Must stand before the next test, which also accepts "P7" and would send a PAM file to
    // PbmSource, where it is refused.
    if (got >= 3 && magic[0] == 'P' && magic[1] == '7' && magic[2] == '\n') return OpenPamSource(name, std::move(in));
    // Lets "P2", "P3", "P5" and "P6" through on purpose: PbmSource then names the kind of image
    // and says it is not bilevel, which tells more than the general message at the end.
    if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7') {
        return std::make_unique<PbmSource>(name, std::move(in));
    }
    if (got == sizeof magic && std::memcmp(magic, BINARY_RUNS_MAGIC, sizeof magic) == 0) {
        return std::make_unique<BinaryRunsSource>(name, std::move(in));
    }
    // A run list may open with comments, so a leading '#' is enough here. A file that turns out to
    // be something else fails later at its first line that is not a comment.
    if ((got >= 5 && std::memcmp(magic, "width", 5) == 0) || magic[0] == '#') {
        return std::make_unique<TextRunsSource>(name, std::move(in));
    }
    Fail(EXIT_BAD_INPUT, name + ": not a TIFF, PNG, PBM, PAM or run-list file");
}
