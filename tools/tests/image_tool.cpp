// Test helper for the tavrun round trips, independent of tavrun's own
// readers and writers: it decodes TIFF with libtiff directly and PBM with a
// parser of its own, and compares pictures (black and white, whatever the
// photometric interpretation), or makes a copy of a TIFF in the other
// photometric interpretation with every bit inverted, so the picture stays.
//
//   image_tool compare EXPECTED ACTUAL [--output-tags] [--same-resolution]
//   image_tool invert INPUT.tif OUTPUT.tif
//   image_tool pages FILE
//   image_tool tags FILE         the kept tags of every page, one line each
//   image_tool strip FILE PAGE   offset and byte count of the page's first strip (PAGE from 0)
//   image_tool palette INPUT.tif OUTPUT.tif black-white|white-black
//
// --output-tags: ACTUAL's pages must be uncompressed with 0 = white, as the
// filter passes them on. Exit status 0 when all holds, 1 with a message.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Decodes TIFF and PBM pages into one common form, packed rows where a 1 bit is black, so that
// pictures from either format can be compared byte by byte. main picks a command from the argument
// count and first word; compare and pages go through ReadImage, which chooses ReadTiff or ReadPbm
// by the file's first two bytes. invert and palette share Rewrite, which copies a TIFF line by
// line and takes the photometric change as a callback, while tags and strip only read directories.
// Failures end the process in Die with status 1, and main must install TiffError first so that
// libtiff's own errors end there too.
struct Page {
    uint32_t width = 0;
    uint32_t height = 0;
    // Packed rows, most significant bit first, a 1 bit black; padding bits 0.
    std::vector<uint8_t> black;
    bool isTiff = false;
    uint16_t photometric = 0;
    // 1 is libtiff's COMPRESSION_NONE. PBM pages keep these defaults, which is why the
    // --output-tags check also looks at isTiff.
    uint16_t compression = 1;
    // True only when both the x and the y resolution are present.
    bool hasResolution = false;
    float xResolution = 0;
    float yResolution = 0;
    uint16_t resolutionUnit = 0;
};

// Widens before adding 7, so that with a 64-bit size_t a width near the 32-bit limit does not
// wrap. Width 8 gives 1 byte, width 9 gives 2, width 0 gives 0.
size_t RowBytes(uint32_t width) { return (size_t{width} + 7) / 8; }

// Makes a stored row black-is-one and clears its padding bits.
void Normalize(uint8_t* row, uint32_t width, bool invert) {
    size_t bytes = RowBytes(width);
    // Inverting has to come before the masking below, since it also turns cleared padding bits
    // into ones.
    if (invert) {
        for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
    // Keeps the top width % 8 bits of the last byte. For width 10 that is 2 bits: 0xFF00 >> 2 is
    // 0x3FC0, whose low byte 0xC0 is the mask. A multiple of 8 has no padding, and its mask would
    // be 0 and wipe the last byte, hence the condition.
    if (width % 8 != 0) row[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
}

// The leftmost pixel is the top bit: x = 10 is in byte 1, shifted right by 7 - 2 = 5. The caller
// keeps x and y inside the page; nothing is checked here.
bool Pixel(const Page& page, uint32_t x, uint32_t y) {
    return (page.black[y * RowBytes(page.width) + x / 8] >> (7 - x % 8)) & 1u;
}

// Leaves through std::exit, so destructors of the callers' locals do not run and open TIFF handles
// are not closed. Being noreturn, it lets callers go on without a return value after a failed
// check.
[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "image_tool: %s\n", message.c_str());
    std::exit(1);
}

// Called by libtiff from inside its own functions and never returns to them: the first error it
// reports ends the tool, even one the decoder would have carried on from. Texts longer than 511
// characters are cut.
void TiffError(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    Die(std::string(module ? module : "libtiff") + ": " + text);
}

std::vector<Page> ReadTiff(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) Die("cannot open " + path);
    std::vector<Page> pages;
    do {
        Page page;
        page.isTiff = true;
        uint16_t bits = 1;
        uint16_t samples = 1;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
        // The defaulted getter fills in the TIFF default for an absent tag; the plain one leaves
        // the variable as it was.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.photometric)) Die(path + ": no photometric interpretation");
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &page.compression);
        // Photometric values above 1 are refused, palette (3) among them, so the output of the
        // palette command cannot be read back by compare or pages.
        if (bits != 1 || samples != 1 || page.photometric > 1) Die(path + ": not a bilevel page");
        if (TIFFIsTiled(tiff)) Die(path + ": tiled pages are not compared");
        page.hasResolution = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.xResolution) &&
                             TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &page.yResolution);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &page.resolutionUnit);
        size_t rowBytes = RowBytes(page.width);
        // libtiff writes TIFFScanlineSize bytes for a line, while Normalize and the copy below
        // work on rowBytes; the buffer must be large enough for both.
        std::vector<uint8_t> row(std::max<size_t>(rowBytes, size_t(TIFFScanlineSize(tiff))));
        page.black.resize(rowBytes * page.height);
        // Lines are read in ascending order because compressed strips can only be decoded from
        // their start onwards.
        for (uint32_t y = 0; y < page.height; ++y) {
            if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) Die(path + ": cannot read line " + std::to_string(y));
            // Photometric 0: a 1 bit is black; photometric 1: a 0 bit is.
            Normalize(row.data(), page.width, page.photometric == 1);
            std::memcpy(&page.black[y * rowBytes], row.data(), rowBytes);
        }
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}

// Loads the whole file and walks it with one cursor, `at`, which the two lambdas below share and
// move. A file may hold several images one after another, plain (P1) and raw (P4) mixed.
std::vector<Page> ReadPbm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    // Skips white space and # comments in any mixture. A comment is skipped up to its newline,
    // which the next round takes as white space. The test for 0 is needed because strchr also
    // finds the string's terminating zero, so a zero byte would otherwise count as a space.
    auto skipSpace = [&] {
        for (;;) {
            while (at < bytes.size() && std::strchr(" \t\r\n\v\f", bytes[at]) != nullptr && bytes[at] != 0) ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
                continue;
            }
            return;
        }
    };
    // Reads one decimal header number and leaves the cursor on the byte just after its last digit;
    // the raster's start depends on that.
    auto number = [&] {
        skipSpace();
        uint64_t value = 0;
        if (at >= bytes.size() || bytes[at] < '0' || bytes[at] > '9') Die(path + ": bad PBM header");
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') value = value * 10 + (bytes[at++] - '0');
        return static_cast<uint32_t>(value);
    };
    std::vector<Page> pages;
    for (;;) {
        // Also takes trailing white space after the last image, so that a final newline is not
        // mistaken for another header.
        skipSpace();
        if (at >= bytes.size()) break;
        if (at + 2 > bytes.size() || bytes[at] != 'P' || (bytes[at + 1] != '1' && bytes[at + 1] != '4')) {
            Die(path + ": not PBM");
        }
        bool plain = bytes[at + 1] == '1';
        at += 2;
        Page page;
        page.width = number();
        page.height = number();
        size_t rowBytes = RowBytes(page.width);
        // The zeros matter for plain images, whose loop only sets bits for black pixels; raw rows
        // are overwritten whole.
        page.black.assign(rowBytes * page.height, 0);
        // Exactly one white-space byte separates the height from the raster. skipSpace would be
        // wrong here: raw pixel bytes may themselves look like spaces or a '#'.
        ++at;
        for (uint32_t y = 0; y < page.height; ++y) {
            uint8_t* row = &page.black[y * rowBytes];
            if (plain) {
                for (uint32_t x = 0; x < page.width; ++x) {
                    // Plain pixels may stand with or without spaces between them, so one character
                    // is taken per pixel: "101" is three pixels, as is "1 0 1".
                    skipSpace();
                    if (at >= bytes.size()) Die(path + ": truncated");
                    // Pixel x = 10 sets 0x80 >> 2 = 0x20 in byte 1, the same layout that Pixel
                    // reads.
                    if (bytes[at++] == '1') row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
                }
            } else {
                if (at + rowBytes > bytes.size()) Die(path + ": truncated");
                std::memcpy(row, &bytes[at], rowBytes);
                // Raw PBM already has 1 as black, so nothing is inverted; only the padding bits,
                // which a writer may leave set, are cleared.
                Normalize(row, page.width, false);
                at += rowBytes;
            }
        }
        pages.push_back(std::move(page));
    }
    if (pages.empty()) Die(path + ": no images");
    return pages;
}

// II and MM are TIFF's two byte-order marks, shared by classic TIFF and BigTIFF. Anything else
// goes to the PBM parser, which rejects what it does not know. A file shorter than two bytes fails
// here as unreadable.
std::vector<Page> ReadImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    in.read(magic, 2);
    if (!in) Die("cannot read " + path);
    if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M')) return ReadTiff(path);
    return ReadPbm(path);
}

// Stops at the first difference, through Die, so returning at all means the files match. The page
// count is checked first, because the loop indexes both lists with the same number, and each
// page's size before its pixels, because one row length serves both.
int Compare(const std::string& expectedPath, const std::string& actualPath, bool outputTags, bool sameResolution) {
    std::vector<Page> expected = ReadImage(expectedPath);
    std::vector<Page> actual = ReadImage(actualPath);
    if (expected.size() != actual.size()) {
        Die(actualPath + ": " + std::to_string(actual.size()) + " pages, expected " + std::to_string(expected.size()));
    }
    for (size_t p = 0; p < expected.size(); ++p) {
        const Page& e = expected[p];
        const Page& a = actual[p];
        std::string where = actualPath + ": page " + std::to_string(p + 1);
        if (e.width != a.width || e.height != a.height) {
            Die(where + ": " + std::to_string(a.width) + " x " + std::to_string(a.height) + ", expected " +
                std::to_string(e.width) + " x " + std::to_string(e.height));
        }
        // Only the actual file is held to these tags; the expected one may be PBM or a TIFF with
        // other tags.
        if (outputTags && (!a.isTiff || a.compression != COMPRESSION_NONE || a.photometric != PHOTOMETRIC_MINISWHITE)) {
            Die(where + ": compression " + std::to_string(a.compression) + ", photometric " +
                std::to_string(a.photometric) + "; expected uncompressed with 0 = white");
        }
        // The values are compared exactly, with no tolerance for rounding.
        if (sameResolution && (e.hasResolution != a.hasResolution || e.xResolution != a.xResolution ||
                               e.yResolution != a.yResolution || e.resolutionUnit != a.resolutionUnit)) {
            Die(where + ": resolution differs from " + expectedPath);
        }
        size_t rowBytes = RowBytes(e.width);
        for (uint32_t y = 0; y < e.height; ++y) {
            // Equal rows are settled by one comparison. Since both readers clear the padding, a
            // difference here lies in a real pixel, which the loop below finds for the message.
            // Pages are counted from 1 there, lines and pixels from 0.
            if (std::memcmp(&e.black[y * rowBytes], &a.black[y * rowBytes], rowBytes) == 0) continue;
            for (uint32_t x = 0; x < e.width; ++x) {
                if (Pixel(e, x, y) != Pixel(a, x, y)) {
                    Die(where + ", line " + std::to_string(y) + ", pixel " + std::to_string(x) + ": " +
                        (Pixel(a, x, y) ? "black" : "white") + ", expected " + (Pixel(e, x, y) ? "black" : "white"));
                }
            }
        }
    }
    std::printf("%s: %zu pages, the same pixels as %s\n", actualPath.c_str(), actual.size(), expectedPath.c_str());
    return 0;
}

// Every page of the input again, with its size, compression, fill order and
// resolution; `tags` sets the page's photometric interpretation (and what
// goes with it) from the input's, and says whether the stored bits flip.
int Rewrite(const std::string& inputPath, const std::string& outputPath,
            const std::function<bool(TIFF* out, uint16_t photometric)>& tags) {
    TIFF* in = TIFFOpen(inputPath.c_str(), "r");
    if (in == nullptr) Die("cannot open " + inputPath);
    TIFF* out = TIFFOpen(outputPath.c_str(), "w");
    if (out == nullptr) Die("cannot create " + outputPath);
    do {
        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t photometric = 0;
        uint16_t compression = 1;
        uint16_t fillOrder = FILLORDER_MSB2LSB;
        uint16_t unit = RESUNIT_INCH;
        float x = 0;
        float y = 0;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(in, TIFFTAG_FILLORDER, &fillOrder);
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
        // Set before the callback runs: libtiff takes the length of a colour map from the bits per
        // sample, 2 entries for 1 bit.
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
        // The callback must run before the first line is written, while the page's tags can still
        // be set. Its answer is kept for the line loop below.
        bool flip = tags(out, photometric);
        TIFFSetField(out, TIFFTAG_FILLORDER, fillOrder);
        // The whole page becomes a single strip, whatever the input's strips were.
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
        if (TIFFGetField(in, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(in, TIFFTAG_YRESOLUTION, &y)) {
            TIFFGetFieldDefaulted(in, TIFFTAG_RESOLUTIONUNIT, &unit);
            TIFFSetField(out, TIFFTAG_XRESOLUTION, x);
            TIFFSetField(out, TIFFTAG_YRESOLUTION, y);
            TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, unit);
        }
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(in)));
        for (uint32_t r = 0; r < height; ++r) {
            if (TIFFReadScanline(in, row.data(), r, 0) < 0) Die(inputPath + ": cannot read line " + std::to_string(r));
            if (flip) {
                // Padding bits flip too, which does no harm to the picture: they are not pixels,
                // and ReadTiff clears them.
                for (uint8_t& byte : row) byte = static_cast<uint8_t>(~byte);
            }
            if (TIFFWriteScanline(out, row.data(), r, 0) < 0) Die(outputPath + ": cannot write");
        }
        // Finishes this page and starts an empty one, which is why every tag is set again on each
        // round.
        if (!TIFFWriteDirectory(out)) Die(outputPath + ": cannot write");
    } while (TIFFReadDirectory(in));
    TIFFClose(in);
    TIFFClose(out);
    return 0;
}

// One line per page: the tags tavrun keeps, then the compression.
int Tags(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) Die("cannot open " + path);
    do {
        float x = 0;
        float y = 0;
        uint16_t unit = 0;
        uint16_t orientation = 0;
        uint16_t number = 0;
        uint16_t pages = 0;
        uint16_t compression = 0;
        // An absent tag leaves its variable untouched, so "-" is what gets printed. The pointers
        // refer to libtiff's own memory for the current page and must be used before
        // TIFFReadDirectory moves on.
        const char* description = "-";
        const char* document = "-";
        const char* pageName = "-";
        std::string resolution = "-";
        if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y)) {
            TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
            resolution = std::to_string(x) + "x" + std::to_string(y) + "/" + std::to_string(unit);
        }
        // Read without the default, so that 0 in the output means the page has no Orientation tag,
        // as distinct from a stored 1.
        TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description);
        TIFFGetField(tiff, TIFFTAG_DOCUMENTNAME, &document);
        TIFFGetField(tiff, TIFFTAG_PAGENAME, &pageName);
        bool numbered = TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &number, &pages);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        // The further tags, only where a page has them.
        std::string further;
        // Only text tags fit this table, since the loop fetches each value as a char pointer. The
        // table's order is the order in the printed line.
        const struct {
            uint32_t tag;
            const char* name;
        } kText[] = {{TIFFTAG_MAKE, "make"},     {TIFFTAG_MODEL, "model"},         {TIFFTAG_DATETIME, "date-time"},
                     {TIFFTAG_ARTIST, "artist"}, {TIFFTAG_COPYRIGHT, "copyright"}, {TIFFTAG_HOSTCOMPUTER, "host"}};
        for (const auto& text : kText) {
            const char* value = nullptr;
            if (TIFFGetField(tiff, text.tag, &value) && value != nullptr) further += std::string(" ") + text.name + " '" + value + "'";
        }
        float position = 0;
        if (TIFFGetField(tiff, TIFFTAG_XPOSITION, &position)) further += " x-position " + std::to_string(position);
        if (TIFFGetField(tiff, TIFFTAG_YPOSITION, &position)) further += " y-position " + std::to_string(position);
        // The temporary strings behind c_str() live until the end of this whole statement, so
        // printf may still read them.
        std::printf("resolution %s orientation %u description '%s' document '%s' page-name '%s' page-number %s%s"
                    " compression %u\n",
                    resolution.c_str(), orientation, description, document, pageName,
                    numbered ? (std::to_string(number) + "/" + std::to_string(pages)).c_str() : "-", further.c_str(),
                    compression);
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return 0;
}

int Strip(const std::string& path, int page) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) Die("cannot open " + path);
    // libtiff counts directories from 0, unlike the page numbers in compare's messages.
    if (!TIFFSetDirectory(tiff, static_cast<tdir_t>(page))) Die(path + ": no page " + std::to_string(page));
    std::printf("%llu %llu\n", static_cast<unsigned long long>(TIFFGetStrileOffset(tiff, 0)),
                static_cast<unsigned long long>(TIFFGetStrileByteCount(tiff, 0)));
    TIFFClose(tiff);
    return 0;
}

// The other photometric interpretation with every stored bit flipped, so the picture stays.
int Invert(const std::string& inputPath, const std::string& outputPath) {
    return Rewrite(inputPath, outputPath, [](TIFF* out, uint16_t photometric) {
        // Swaps 0 and 1, and returning true makes Rewrite flip the bits to match: a white pixel
        // stored as 0 in photometric 0 becomes a 1 in photometric 1, still white.
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric == 0 ? 1 : 0);
        return true;
    });
}

// A 1-bit palette whose entry 0 is the first colour named; the stored bits
// follow, so the picture stays.
int Palette(const std::string& inputPath, const std::string& outputPath, const std::string& order) {
    // Checked before Rewrite opens anything, so a wrong order does not create or overwrite the
    // output.
    if (order != "black-white" && order != "white-black") Die("palette order must be black-white or white-black");
    bool blackFirst = order == "black-white";
    // Colour map values are 16-bit, so 65535 is full intensity. One array serves red, green and
    // blue alike, which gives pure black and white.
    static uint16_t white[2] = {65535, 0};
    static uint16_t black[2] = {0, 65535};
    uint16_t* map = blackFirst ? black : white;
    return Rewrite(inputPath, outputPath, [&](TIFF* out, uint16_t photometric) {
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(out, TIFFTAG_COLORMAP, map, map, map);
        // A stored 0 is white in photometric 0; in the palette it is entry 0.
        return (photometric == PHOTOMETRIC_MINISWHITE) == blackFirst;
    });
}

}  // namespace

int main(int argc, char** argv) {
    TIFFSetErrorHandler(&TiffError);
    // Warnings are silenced and do not fail a run; only errors do.
    TIFFSetWarningHandler(nullptr);
    std::vector<std::string> args(argv + 1, argv + argc);
    // Only compare takes options, in any order after the two paths. The other commands need an
    // exact argument count, and a wrong count falls through to the usage message and status 1.
    if (args.size() >= 3 && args[0] == "compare") {
        bool outputTags = false;
        bool sameResolution = false;
        for (size_t i = 3; i < args.size(); ++i) {
            if (args[i] == "--output-tags") outputTags = true;
            else if (args[i] == "--same-resolution") sameResolution = true;
            else Die("unknown option " + args[i]);
        }
        return Compare(args[1], args[2], outputTags, sameResolution);
    }
    if (args.size() == 3 && args[0] == "invert") return Invert(args[1], args[2]);
    if (args.size() == 2 && args[0] == "tags") return Tags(args[1]);
    if (args.size() == 3 && args[0] == "strip") return Strip(args[1], std::atoi(args[2].c_str()));
    if (args.size() == 4 && args[0] == "palette") return Palette(args[1], args[2], args[3]);
    if (args.size() == 2 && args[0] == "pages") {
        // Counts by decoding every page in full, so a file with an unreadable line fails instead
        // of giving a number.
        std::printf("%zu\n", ReadImage(args[1]).size());
        return 0;
    }
    Die("usage: image_tool compare EXPECTED ACTUAL [--output-tags] [--same-resolution] | invert IN OUT | pages FILE |"
        " tags FILE | strip FILE PAGE | palette IN OUT ORDER");
}
