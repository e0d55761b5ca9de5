// The output writers. The filter's lines are written as the filter sent
// them; PBM and run lists describe black and white, so they are read
// through the photometric interpretation that the filter passed on.
#include "tools/tavrun/sinks.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/tavrun/output_file.h"
#include "tools/tavrun/page_tags.h"
#include "tools/tavrun/plain_pbm.h"
#include "tools/tavrun/platform.h"
#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/tiff_output.h"
#include "tools/tavrun/tiff_support.h"
#include "tools/tavrun/tool_error.h"
#include "tools/tavrun/upright_page.h"

namespace {

// libtiff's reason, and the system's when a call into it set errno.
[[noreturn]] void TiffWriteFailed(const std::string& name, int error, const std::string& text = TakeTiffError()) {
    // With both reasons at hand the system's goes first and libtiff's follows in brackets; with
    // neither, the message says that libtiff failed.
    std::string reason = error != 0 ? platform::ErrorText(error) : "";
    if (!text.empty()) reason += reason.empty() ? text : " (" + text + ")";
    Fail(EXIT_OUTPUT, "cannot write " + name + ": " + (reason.empty() ? "libtiff failed" : reason));
}

// Writes each page as one TIFF directory. The calls go BeginPage, WriteLine for each row from the
// top, EndPage, and after the last page Finish; if Finish is not reached, the destructor closes
// the file.
class TiffSink : public ImageSink {
public:
    TiffSink(const OutputFile& output, const WriteOptions& options)
        : finalPath_(output.WriteName()), writePath_(output.WritePath()), compression_(options.tiffCompression),
          append_(options.append) {
        // Opened in the body, when the members' initial values are already in place, so that
        // pagesBefore_ is not set back to 0 after the call.
        tiff_ = OpenTiffOutput(output, options, pagesBefore_);
    }
    ~TiffSink() override {
        // Finish sets the pointer to null, so the file is not closed twice.
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }

    void BeginPage(const OutputPage& page) override {
        // Classic or BigTIFF is settled when libtiff opens a file, so this has to come before the
        // page's first field is set.
        BigTiffIfNeeded(tiff_, writePath_, finalPath_, append_, PageBytesBound(page.width, page.height, compression_));
        row_ = 0;
        // The length of this buffer is the row length used by the strip size below and by the copy
        // in WriteLine.
        line_.assign(BytesPerRow(page.width), 0);
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, 1);
        // The filter's lines are uncompressed; the file's codec is the tool's choice.
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, compression_);
        // Rows go in as the filter sent them, so the tag has to carry the filter's value; unlike
        // the byte stream sinks, this one inverts nothing.
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tiff_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Strips of about 1 MiB, each one write: libtiff's default of 8 KiB
        // costs a write and a seek for every dozen lines of a 600-dpi page.
        uint32_t rowsPerStrip = std::max<uint32_t>(1, static_cast<uint32_t>((size_t{1} << 20) / line_.size()));
        // A page shorter than a full strip becomes a single strip. At 1200 pixels a row has 150
        // bytes and 6990 rows would fit, so an 800-row page has one strip of 800.
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, std::min(rowsPerStrip, page.height));
        TIFFSetField(tiff_, TIFFTAG_SOFTWARE, "tavrun");
        if (page.resolution.present) {
            TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, page.resolution.x);
            TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, page.resolution.y);
            TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, page.resolution.unit);
        }
        const PageTags& tags = page.tags;
        // 0 stands for no orientation given, and the tag is then left out.
        if (tags.orientation != 0) TIFFSetField(tiff_, TIFFTAG_ORIENTATION, tags.orientation);
        WriteKeptTags(tiff_, tags);
        if (!tags.description.empty()) TIFFSetField(tiff_, TIFFTAG_IMAGEDESCRIPTION, tags.description.c_str());
        if (!tags.documentName.empty()) TIFFSetField(tiff_, TIFFTAG_DOCUMENTNAME, tags.documentName.c_str());
        if (!tags.pageName.empty()) TIFFSetField(tiff_, TIFFTAG_PAGENAME, tags.pageName.c_str());
        // The input's own page number is kept only in a new file; after existing pages it could
        // repeat a number already there.
        if (tags.hasPageNumber && pagesBefore_ == 0) {  // appended pages are numbered on
            TIFFSetField(tiff_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff_, TIFFTAG_PAGENUMBER, tags.pageNumber[0], tags.pageNumber[1]);
        } else if (page.totalPages != 1 || pagesBefore_ != 0) {
            // Appended pages go on from the existing file's.
            int total = page.totalPages == 0 ? 0 : pagesBefore_ + page.totalPages;
            TIFFSetField(tiff_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            // The tag counts from 0 while pageNumber counts from 1. With 3 pages before and 2 in
            // the input, the first new page gets 3 of 5. A total of 0 means that the count is not
            // known.
            TIFFSetField(tiff_, TIFFTAG_PAGENUMBER, pagesBefore_ + page.pageNumber - 1, total);
        }
        // The results of the calls above are not looked at one by one; an error text left by any
        // of them stops the page here, before a row is written.
        std::string error = TakeTiffError();
        if (!error.empty()) Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": " + error);
    }

    void WriteLine(const uint8_t* packed) override {
        // libtiff may work in the buffer it is given; the filter's line stays as sent.
        std::memcpy(line_.data(), packed, line_.size());
        // Cleared so that the value reported below comes from this call and not from an earlier
        // one; libtiff does not reset it.
        errno = 0;
        // row_ starts at 0 for each page and goes up by one, as compressed strips have to be
        // written in order.
        if (TIFFWriteScanline(tiff_, line_.data(), row_++, 0) < 0) TiffWriteFailed(finalPath_, errno);
    }

    void EndPage() override {
        errno = 0;
        // Writes out what is left of the page and begins an empty directory, which is why
        // BeginPage sets every field anew.
        if (!TIFFWriteDirectory(tiff_)) TiffWriteFailed(finalPath_, errno);
    }

    void Finish() override {
        TIFF* tiff = tiff_;
        // Cleared before the close, so that the destructor leaves the handle alone even if the
        // failure below is thrown.
        tiff_ = nullptr;
        TakeTiffError();  // only what closing the output says is about the output
        errno = 0;
        TIFFClose(tiff);
        // Saved at once, since the calls that follow may change errno.
        int error = errno;
        std::string text = TakeTiffError();
        // TIFFClose returns nothing, so an error text is the one sign of failure; errno only adds
        // the reason, as it can be set by calls that succeed.
        if (!text.empty()) TiffWriteFailed(finalPath_, error, text);
    }

private:
    std::string finalPath_;
    std::string writePath_;
    uint16_t compression_;
    bool append_;
    int pagesBefore_ = 0;  // pages of the file appended to
    TIFF* tiff_ = nullptr;
    uint32_t row_ = 0;
    std::vector<uint8_t> line_;
};

// The sinks that write plain bytes, to the stream the OutputFile owns.
class StreamSink : public ImageSink {
public:
    // The stream is borrowed: the sink writes and flushes but does not close it, and the
    // OutputFile has to outlive the sink.
    explicit StreamSink(const OutputFile& output) : finalPath_(output.WriteName()), file_(output.Stream()) {}

    void BeginPage(const OutputPage& page) override {
        // Copied before Begin is called, because Begin and Line in the derived sinks read the page
        // from here.
        page_ = page;
        black_.assign(BytesPerRow(page.width), 0);
        Begin();
    }

    void WriteLine(const uint8_t* packed) override {
        // A 1 bit black, whichever photometric interpretation the filter passed on.
        std::memcpy(black_.data(), packed, black_.size());
        // Photometric 1 means that 0 bits are black, so the row is flipped; InvertRow clears the
        // padding too.
        if (page_.photometric == 1) {
            InvertRow(black_.data(), page_.width);
        } else if (page_.width % 8 != 0) {
            // Padding bits could otherwise reach the file as they came. For a width of 10 the mask
            // is 0xC0, which keeps the last two pixels and clears six bits.
            black_.back() &= static_cast<uint8_t>(0xFF00u >> (page_.width % 8));
        }
        Line(black_.data());
    }

    // Looks at the stream's error flag, but bytes still in the buffer have not been tried yet;
    // Finish deals with those.
    void EndPage() override { Check(); }

    void Finish() override {
        // The flush forces the last buffered bytes out, so that a full disk is reported here and
        // not lost at the close.
        if (std::fflush(file_) != 0 || std::ferror(file_) != 0) {
            Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": " + platform::ErrorText(errno));
        }
    }

protected:
    // The derived formats fill in these two: Begin writes what precedes a page, and Line gets each
    // row with 1 bits black and its padding cleared.
    virtual void Begin() = 0;
    virtual void Line(const uint8_t* black) = 0;

    void Write(const void* bytes, size_t count) {
        // A short count is a failure in itself, whatever the error flag says.
        if (std::fwrite(bytes, 1, count, file_) != count) Check(true);
    }
    void Print(const std::string& text) { Write(text.data(), text.size()); }
    void Check(bool failed = false) {
        if (failed || std::ferror(file_)) Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": " + platform::ErrorText(errno));
    }

    const std::string& Name() const { return finalPath_; }

    OutputPage page_;
    // Shared by both run-list sinks and kept between rows, so that its memory is reused.
    std::vector<int32_t> runList_;

private:
    std::string finalPath_;
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> black_;
};

// Turned upright unless told to keep the stored order: PBM cannot say how
// its rows lie, and its readers show them as they come.
class PbmSink : public StreamSink {
public:
    PbmSink(const OutputFile& output, bool plain, bool storedOrder)
        : StreamSink(output), plain_(plain), storedOrder_(storedOrder) {}

    void EndPage() override {
        // A turned page has to wait for its last stored row: upside down, that row is written
        // first. The base class comes afterwards, so that its check covers these writes.
        if (turning_) {
            for (uint32_t y = 0; y < upright_.Height(); ++y) Emit(upright_.Row(y).data(), upright_.Width());
        }
        StreamSink::EndPage();
    }

protected:
    void Begin() override {
        // Decided for each page, as pages of one input may differ in orientation.
        turning_ = !storedOrder_ && UprightPage::NeedsTurning(page_.tags.orientation);
        uint32_t width = page_.width;
        uint32_t height = page_.height;
        if (turning_) {
            upright_.Begin(page_.width, page_.height, page_.tags.orientation, Name(), page_.pageNumber);
            // The header has to give the size as written, and a quarter turn swaps width and
            // height.
            width = upright_.Width();
            height = upright_.Height();
        }
        Print(std::string(plain_ ? "P1\n" : "P4\n") + std::to_string(width) + " " + std::to_string(height) + "\n");
    }
    void Line(const uint8_t* black) override {
        if (turning_) {
            upright_.AddRow(black);
        } else {
            Emit(black, page_.width);
        }
    }

private:
    // The width is passed in because a turned row need not be as wide as page_ says.
    void Emit(const uint8_t* black, uint32_t width) {
        if (plain_) {
            WritePlainPbmRow(black, width, digits_);
            Print(digits_);
        } else {
            // Raw PBM rows are packed just like these, with 1 for black, the top bit first and
            // each row filled up to a whole byte, so no conversion is needed.
            Write(black, BytesPerRow(width));
        }
    }

    bool plain_;
    bool storedOrder_;
    bool turning_ = false;
    UprightPage upright_;
    std::string digits_;
};

class TextRunsSink : public StreamSink {
public:
    using StreamSink::StreamSink;

protected:
    void Begin() override {
        // The explanation goes out once, ahead of the first page; the width line is repeated for
        // every page.
        if (page_.pageNumber == 1) {
            Print("# run lists: per page a \"width N\" line, then one line per scan line with the\n"
                  "# positions where the colour changes, the first run white\n");
        }
        // The rows go as stored; a reader must know when that is not upright.
        if (UprightPage::NeedsTurning(page_.tags.orientation)) {
            Print("# rows in stored order, Orientation " + std::to_string(page_.tags.orientation) + ": " +
                  OrientationText(page_.tags.orientation) + "\n");
        }
        Print("width " + std::to_string(page_.width) + "\n");
    }
    void Line(const uint8_t* black) override {
        // The row has 1 bits for black, so the list's starting value of 0 is white, as the heading
        // promises.
        PackedRowToRunList(black, page_.width, runList_);
        // Element 0 and the closing width are implied in the text form.
        std::string text;
        // Stops before the width and the terminator. With pixels 3 to 5 black in a width of 10,
        // the list 0, 3, 6, 10, -1 prints as "3 6"; a white row prints as an empty line.
        for (size_t i = 1; i + 2 < runList_.size(); ++i) {
            if (i > 1) text += ' ';
            text += std::to_string(runList_[i]);
        }
        text += '\n';
        Print(text);
    }
};

class BinaryRunsSink : public StreamSink {
public:
    using StreamSink::StreamSink;

protected:
    // Every page starts with its own 16 bytes: the magic, then width and height, so the pages of
    // one file simply follow each other.
    void Begin() override {
        uint8_t head[16];
        std::memcpy(head, BINARY_RUNS_MAGIC, 8);
        PutLittleEndian(head + 8, page_.width);
        PutLittleEndian(head + 12, page_.height);
        Write(head, sizeof head);
    }
    void Line(const uint8_t* black) override {
        // Unlike the text form this keeps the whole list, with its leading 0, the width and the
        // terminator. Rows differ in length, and the terminator, four bytes of 0xFF, shows where
        // each one ends.
        PackedRowToRunList(black, page_.width, runList_);
        bytes_.resize(runList_.size() * 4);
        for (size_t i = 0; i < runList_.size(); ++i) PutLittleEndian(&bytes_[i * 4], static_cast<uint32_t>(runList_[i]));
        Write(bytes_.data(), bytes_.size());
    }

private:
    // Shifts give the same bytes on any machine: 1200 is stored as B0 04 00 00.
    static void PutLittleEndian(uint8_t* b, uint32_t value) {
        b[0] = uint8_t(value);
        b[1] = uint8_t(value >> 8);
        b[2] = uint8_t(value >> 16);
        b[3] = uint8_t(value >> 24);
    }
    std::vector<uint8_t> bytes_;
};

// Only text is folded to small letters, and only A to Z, so suffix has to be given in small
// letters.
bool EndsWith(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

// For callers that choose just the codec; the other options keep their defaults.
std::unique_ptr<ImageSink> MakeSink(OutputFormat format, OutputFile& output, uint16_t tiffCompression) {
    WriteOptions options;
    options.tiffCompression = tiffCompression;
    return MakeSink(format, output, options);
}

// The sink uses what output has opened, so output must live until the sink is gone.
std::unique_ptr<ImageSink> MakeSink(OutputFormat format, OutputFile& output, const WriteOptions& options) {
    switch (format) {
    case OutputFormat::Tiff: return std::make_unique<TiffSink>(output, options);
    case OutputFormat::Pbm: return std::make_unique<PbmSink>(output, options.plainPbm, options.storedOrder);
    case OutputFormat::RunsText: return std::make_unique<TextRunsSink>(output);
    case OutputFormat::RunsBinary: return std::make_unique<BinaryRunsSink>(output);
    }
    // Reached only with a value that none of the cases names.
    return nullptr;
}

bool ParseCompression(const std::string& name, uint16_t& compression) {
    static const struct {
        const char* name;
        uint16_t value;
    } kCodecs[] = {
        {"none", COMPRESSION_NONE},   {"g3", COMPRESSION_CCITTFAX3},      {"g4", COMPRESSION_CCITTFAX4},
        {"lzw", COMPRESSION_LZW},     {"packbits", COMPRESSION_PACKBITS}, {"zip", COMPRESSION_ADOBE_DEFLATE},
    };
    // Names must match exactly, so "G4" is not found. When nothing matches, compression keeps its
    // old value.
    for (const auto& codec : kCodecs) {
        if (name == codec.name) {
            compression = codec.value;
            return true;
        }
    }
    return false;
}

// Takes format names in small letters; format is left as it was when the result is false.
bool ParseOutputFormat(const std::string& name, OutputFormat& format) {
    if (name == "tiff" || name == "tif") format = OutputFormat::Tiff;
    else if (name == "pbm" || name == "pnm") format = OutputFormat::Pbm;
    else if (name == "runs") format = OutputFormat::RunsText;
    else if (name == "runs-binary") format = OutputFormat::RunsBinary;
    else return false;
    return true;
}

// Capitals are accepted here through EndsWith, so "scan.TIF" is TIFF. Both spellings need a test,
// since "scan.tiff" does not end in ".tif".
bool OutputFormatFromName(const std::string& path, OutputFormat& format) {
    if (EndsWith(path, ".tif") || EndsWith(path, ".tiff")) format = OutputFormat::Tiff;
    else if (EndsWith(path, ".pbm") || EndsWith(path, ".pnm")) format = OutputFormat::Pbm;
    else if (EndsWith(path, ".runs")) format = OutputFormat::RunsText;
    else if (EndsWith(path, ".rlb")) format = OutputFormat::RunsBinary;
    else return false;
    return true;
}

std::string OutputFormatName(OutputFormat format) {
    switch (format) {
    case OutputFormat::Tiff: return "TIFF";
    case OutputFormat::Pbm: return "PBM";
    case OutputFormat::RunsText: return "run-list text";
    case OutputFormat::RunsBinary: return "run-list binary";
    }
    return "?";
}
