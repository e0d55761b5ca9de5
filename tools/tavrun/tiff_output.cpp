/*
 * Opens the TIFF file that pages are written to, and rewrites it as BigTIFF before a page could
 * outgrow the 32-bit offsets of a classic file. Appending works on a copy: the existing file is
 * copied to the output's write path and extended there. Before a page is started, BigTiffIfNeeded
 * adds a worst-case size, such as PageBytesBound gives, to the file's present end, and may put a
 * new handle in the caller's variable. libtiff's pending message and errno are cleared before the
 * main calls, so that a reported reason belongs to the call that failed.
 */
#include "tools/tavrun/tiff_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tools/tavrun/output_file.h"
#include "tools/tavrun/page_tags.h"
#include "tools/tavrun/platform.h"
#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/tiff_support.h"
#include "tools/tavrun/tool_error.h"

namespace {

using TiffHandle = std::unique_ptr<TIFF, void (*)(TIFF*)>;

[[noreturn]] void CannotWrite(const std::string& name, const std::string& reason) {
    Fail(EXIT_OUTPUT, "cannot write " + name + ": " + reason);
}

// libtiff's reason, else the system's.
std::string Reason(int error) {
    std::string text = TakeTiffError();
    if (!text.empty()) return text;
    return error != 0 ? platform::ErrorText(error) : "libtiff failed";
}

// The largest classic file: its offsets are 32-bit. Tests set a small one
// (TAVRUN_TEST_CLASSIC_TIFF_LIMIT, in bytes) to see the switch to BigTIFF
// without writing 4 GiB.
uint64_t ClassicLimit() {
    const char* setting = std::getenv("TAVRUN_TEST_CLASSIC_TIFF_LIMIT");
    if (setting != nullptr && *setting != '\0') {
        char* end = nullptr;
        unsigned long long value = std::strtoull(setting, &end, 10);
        // Trailing characters, 0 and anything from 4294967295 up are ignored, which also covers
        // strtoull's result on overflow.
        if (*end == '\0' && value > 0 && value < UINT32_MAX) return value;
    }
    return UINT32_MAX;
}

void CopyBytes(const std::string& from, const std::string& to, const std::string& name) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(platform::OpenFile(from, "rb"), &std::fclose);
    if (in == nullptr) Fail(EXIT_OUTPUT, "cannot read " + name + " to append to it: " + platform::ErrorText(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(platform::OpenFile(to, "wb"), &std::fclose);
    if (out == nullptr) CannotWrite(name, platform::ErrorText(errno));
    std::vector<char> block(1 << 16);
    for (;;) {
        size_t got = std::fread(block.data(), 1, block.size(), in.get());
        if (got != 0 && std::fwrite(block.data(), 1, got, out.get()) != got) CannotWrite(name, platform::ErrorText(errno));
        // A short read means either the end of the file or an error; ferror tells them apart after
        // the loop.
        if (got < block.size()) break;
    }
    if (std::ferror(in.get())) Fail(EXIT_OUTPUT, "cannot read " + name + " to append to it: " + platform::ErrorText(errno));
    // Closed by hand because the last buffered bytes may fail to be written only here, and the
    // deleter would drop that result. The release keeps the file from being closed twice.
    if (std::fclose(out.release()) != 0) CannotWrite(name, platform::ErrorText(errno));
}

// T has to be the type libtiff uses for the tag: both calls are variadic, so the compiler checks
// nothing. A tag that is not set in the input is left unset in the output.
template <class T>
void CopyField(TIFF* in, TIFF* out, uint32_t tag) {
    T value{};
    if (TIFFGetField(in, tag, &value)) TIFFSetField(out, tag, value);
}

// One page as tavrun writes it: its tags, and its strips as they are coded.
void CopyPage(TIFF* in, TIFF* out, const std::string& name) {
    for (uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP, TIFFTAG_SUBFILETYPE}) {
        CopyField<uint32_t>(in, out, tag);
    }
    for (uint32_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_COMPRESSION, TIFFTAG_PHOTOMETRIC,
                         TIFFTAG_FILLORDER, TIFFTAG_PLANARCONFIG, TIFFTAG_RESOLUTIONUNIT, TIFFTAG_ORIENTATION}) {
        CopyField<uint16_t>(in, out, tag);
    }
    for (uint32_t tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION}) CopyField<float>(in, out, tag);
    for (uint32_t tag : {TIFFTAG_SOFTWARE, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_DOCUMENTNAME, TIFFTAG_PAGENAME}) {
        CopyField<const char*>(in, out, tag);
    }
    // libtiff knows the Group 3 and Group 4 options tags only once the directory's compression is
    // set, so these copies must come after the loop that copies TIFFTAG_COMPRESSION.
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    // The codec's own options describe the coded strips.
    if (compression == COMPRESSION_CCITTFAX3) CopyField<uint32_t>(in, out, TIFFTAG_GROUP3OPTIONS);
    if (compression == COMPRESSION_CCITTFAX4) CopyField<uint32_t>(in, out, TIFFTAG_GROUP4OPTIONS);
    uint16_t number = 0;
    uint16_t pages = 0;
    if (TIFFGetField(in, TIFFTAG_PAGENUMBER, &number, &pages)) TIFFSetField(out, TIFFTAG_PAGENUMBER, number, pages);
    PageTags kept;
    ReadKeptTags(in, kept);
    WriteKeptTags(out, kept);

    std::vector<uint8_t> strip;
    // The strips are moved without decoding, which holds only because the compression, FillOrder
    // and RowsPerStrip copied above describe the same bytes.
    for (uint32_t index = 0; index < TIFFNumberOfStrips(in); ++index) {
        uint64_t bytes = TIFFGetStrileByteCount(in, index);
        strip.resize(size_t(bytes));
        if (bytes != 0 && TIFFReadRawStrip(in, index, strip.data(), tmsize_t(bytes)) != tmsize_t(bytes)) {
            CannotWrite(name, "cannot read back its own strip (" + Reason(errno) + ")");
        }
        // Reason falls back on errno when libtiff left no message, so a value from an earlier call
        // must not linger.
        errno = 0;
        if (TIFFWriteRawStrip(out, index, strip.data(), tmsize_t(bytes)) < 0) CannotWrite(name, Reason(errno));
    }
    errno = 0;
    if (!TIFFWriteDirectory(out)) CannotWrite(name, Reason(errno));
}

}  // namespace

TIFF* OpenTiffFile(const std::string& path, const char* mode) {
#ifdef _WIN32
    return TIFFOpenW(platform::WidePath(path).c_str(), mode);
#else
    return TIFFOpen(path.c_str(), mode);
#endif
}

// The caller owns the returned handle. pagesBefore is the number of pages already in the file, 0
// unless an existing one is appended to.
TIFF* OpenTiffOutput(const OutputFile& output, const WriteOptions& options, int& pagesBefore) {
    pagesBefore = 0;
    const std::string& name = output.Name();
    const char* mode = options.bigTiff ? "w8" : "w";
    if (options.append) {
        platform::OutputTarget target;
        if (!platform::Inspect(name, target)) CannotWrite(name, platform::ErrorText(errno));
        if (target.kind != platform::OutputKind::Replace) {
            Fail(EXIT_OUTPUT, "cannot append to " + name + ": not a regular file");
        }
        if (target.exists) {
            CopyBytes(target.path, output.WritePath(), name);
            // Mode "a" keeps the file's own form, classic or BigTIFF, so bigTiff is checked once
            // the file is open. When there is nothing to append to, the mode stays "w" or "w8" and
            // a new file is made.
            mode = "a";
        }
    }
    TakeTiffError();
    errno = 0;
    NameTiffFile(output.WritePath());
    TIFF* tiff = OpenTiffFile(output.WritePath(), mode);
    if (tiff == nullptr) {
        // Saved at once, since building the message could change errno.
        int error = errno;
        if (mode[0] == 'a') Fail(EXIT_OUTPUT, "cannot append to " + name + ": " + Reason(error));
        CannotWrite(name, Reason(error));
    }
    if (mode[0] == 'a') {
        pagesBefore = TIFFNumberOfDirectories(tiff);
        TakeTiffError();
        if (options.bigTiff && !TIFFIsBigTIFF(tiff)) {
            TIFFClose(tiff);
            Fail(EXIT_OUTPUT, "cannot append to " + name + " as BigTIFF (-8): it is a classic TIFF file");
        }
    }
    return tiff;
}

// An estimate that is too high only brings the switch to BigTIFF forward; one that is too low
// could let a classic file pass its limit in the middle of a page. For 1000 lines of 216 bytes in
// Group 4, coded is 1728000 + 4000, and the result with the 1 MiB for the directory is 2780576.
uint64_t PageBytesBound(uint32_t width, uint32_t height, uint16_t compression) {
    uint64_t raw = uint64_t{height} * BytesPerRow(width);
    uint64_t coded;
    switch (compression) {
    case COMPRESSION_NONE: coded = raw; break;
    // A count byte per 128 bytes, and per line.
    case COMPRESSION_PACKBITS: coded = raw + raw / 128 + height; break;
    // Stored blocks, when nothing compresses: 5 bytes per 64 KiB.
    case COMPRESSION_ADOBE_DEFLATE: coded = raw + raw / 8192 + 1024; break;
    // At most a 12-bit code per byte.
    case COMPRESSION_LZW: coded = raw + raw / 2 + 1024; break;
    // CCITT codes take at most about 6 bits per pixel (runs of one pixel),
    // and an end-of-line code and fill per line; other codecs the same.
    default: coded = raw * 8 + uint64_t{height} * 4; break;
    }
    // The directory, its strip tables and tags.
    return coded + (uint64_t{1} << 20);
}

// Call it only between pages: the file is closed and its finished pages are copied. When the file
// is already BigTIFF or the page fits, the handle stays as it is.
void BigTiffIfNeeded(TIFF*& tiff, const std::string& writePath, const std::string& name, bool append,
                     uint64_t pageBytes) {
    if (TIFFIsBigTIFF(tiff)) return;
    uint64_t end = TIFFGetSeekProc(tiff)(TIFFClientdata(tiff), 0, SEEK_END);
    // A file ending at byte 4294000000 with a page bound of 2780576 could reach 4296780576, past
    // 4294967295, and so is moved.
    if (end + pageBytes <= ClassicLimit()) return;
    if (append) {
        CannotWrite(name, "its pages and the new ones could pass 4 GiB, the most a classic TIFF file holds "
                          "(append to a BigTIFF copy of it instead, such as tiffcp -8 makes)");
    }
    TIFF* classic = tiff;
    // The caller's handle is emptied before the close, so a failure further down cannot leave it
    // pointing at a closed file.
    tiff = nullptr;
    TakeTiffError();
    errno = 0;
    TIFFClose(classic);  // between pages nothing is pending
    // TIFFClose returns nothing, so a failed last write shows only in libtiff's message.
    if (std::string error = TakeTiffError(); !error.empty()) CannotWrite(name, error);

    ScratchFile moved;
    // Declared after moved, so the reader is closed before moved is destroyed; Windows does not
    // normally let an open file be deleted.
    std::unique_ptr<TIFF, void (*)(TIFF*)> in(nullptr, &TIFFClose);
    // With only the 8-byte header there is no page to carry over, and opening with "w8" simply
    // starts the file again.
    if (end > 8) {  // pages beyond the classic header
        moved.Create(writePath + ".classic-", EXIT_OUTPUT, "a scratch file for " + name);
        // The finished classic file takes the scratch file's place, which frees writePath for the
        // BigTIFF file.
        if (!platform::ReplaceFile(writePath, moved.Path())) CannotWrite(name, platform::ErrorText(errno));
        in.reset(OpenTiffFile(moved.Path(), "r"));
        if (in == nullptr) CannotWrite(name, "cannot read back its own pages (" + Reason(errno) + ")");
    }
    errno = 0;
    TIFF* big = OpenTiffFile(writePath, "w8");
    if (big == nullptr) CannotWrite(name, Reason(errno));
    // Handed over before the copying, so that the caller holds the new handle if a page fails to
    // copy.
    tiff = big;
    if (in != nullptr) {
        // Opening the file has already read its first directory, so that page is copied before the
        // next is asked for.
        do {
            CopyPage(in.get(), big, name);
        } while (TIFFReadDirectory(in.get()));
        TakeTiffError();
    }
}
