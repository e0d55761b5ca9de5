// The output writers. The filter's lines are written as the filter sent
// them; PBM and run lists describe black and white, so they are read
// through the photometric interpretation that the filter passed on.
#include "tools/tavrun/sinks.h"

#include <tiffio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/tavrun/run_lists.h"
#include "tools/tavrun/tiff_support.h"
#include "tools/tavrun/tool_error.h"

namespace {

class TiffSink : public ImageSink {
public:
    TiffSink(const std::string& temporaryPath, const std::string& finalPath) : finalPath_(finalPath) {
        TakeTiffError();
        tiff_ = TIFFOpen(temporaryPath.c_str(), "w");
        if (tiff_ == nullptr) Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": " + TakeTiffError());
    }
    ~TiffSink() override {
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }

    void BeginPage(const OutputPage& page) override {
        if (!TIFFIsCODECConfigured(static_cast<uint16_t>(page.compression))) {
            Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": the filter passed on compression " +
                                  std::to_string(page.compression) + ", which libtiff cannot write");
        }
        row_ = 0;
        line_.assign(BytesPerRow(page.width), 0);
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, page.compression);
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tiff_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0));
        TIFFSetField(tiff_, TIFFTAG_SOFTWARE, "tavrun");
        if (page.resolution.present) {
            TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, page.resolution.x);
            TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, page.resolution.y);
            TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, page.resolution.unit);
        }
        if (page.totalPages != 1) {
            TIFFSetField(tiff_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff_, TIFFTAG_PAGENUMBER, page.pageNumber - 1, page.totalPages);
        }
        std::string error = TakeTiffError();
        if (!error.empty()) Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": " + error);
    }

    void WriteLine(const uint8_t* packed) override {
        // libtiff may work in the buffer it is given; the filter's line stays as sent.
        std::memcpy(line_.data(), packed, line_.size());
        if (TIFFWriteScanline(tiff_, line_.data(), row_++, 0) < 0) {
            Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": " + TakeTiffError());
        }
    }

    void EndPage() override {
        if (!TIFFWriteDirectory(tiff_)) Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": " + TakeTiffError());
    }

    void Finish() override {
        TIFF* tiff = tiff_;
        tiff_ = nullptr;
        TIFFClose(tiff);
        std::string error = TakeTiffError();
        if (!error.empty()) Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": " + error);
    }

private:
    std::string finalPath_;
    TIFF* tiff_ = nullptr;
    uint32_t row_ = 0;
    std::vector<uint8_t> line_;
};

// The sinks that write plain bytes.
class StreamSink : public ImageSink {
public:
    StreamSink(const std::string& temporaryPath, const std::string& finalPath) : finalPath_(finalPath) {
        file_ = std::fopen(temporaryPath.c_str(), "wb");
        if (file_ == nullptr) Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": " + std::strerror(errno));
    }
    ~StreamSink() override {
        if (file_ != nullptr) std::fclose(file_);
    }

    void BeginPage(const OutputPage& page) override {
        page_ = page;
        black_.assign(BytesPerRow(page.width), 0);
        Begin();
    }

    void WriteLine(const uint8_t* packed) override {
        // A 1 bit black, whichever photometric interpretation the filter passed on.
        std::memcpy(black_.data(), packed, black_.size());
        if (page_.photometric == 1) {
            InvertRow(black_.data(), page_.width);
        } else if (page_.width % 8 != 0) {
            black_.back() &= static_cast<uint8_t>(0xFF00u >> (page_.width % 8));
        }
        Line(black_.data());
    }

    void EndPage() override { Check(); }

    void Finish() override {
        std::FILE* file = file_;
        file_ = nullptr;
        bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
        int error = errno;
        if (std::fclose(file) != 0 && !failed) {
            failed = true;
            error = errno;
        }
        if (failed) Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": " + std::strerror(error));
    }

protected:
    virtual void Begin() = 0;
    virtual void Line(const uint8_t* black) = 0;

    void Write(const void* bytes, size_t count) {
        if (std::fwrite(bytes, 1, count, file_) != count) Check(true);
    }
    void Print(const std::string& text) { Write(text.data(), text.size()); }
    void Check(bool failed = false) {
        if (failed || std::ferror(file_)) Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": " + std::strerror(errno));
    }

    OutputPage page_;
    std::vector<int32_t> runList_;

private:
    std::string finalPath_;
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> black_;
};

class PbmSink : public StreamSink {
public:
    using StreamSink::StreamSink;

protected:
    void Begin() override { Print("P4\n" + std::to_string(page_.width) + " " + std::to_string(page_.height) + "\n"); }
    void Line(const uint8_t* black) override { Write(black, BytesPerRow(page_.width)); }
};

class TextRunsSink : public StreamSink {
public:
    using StreamSink::StreamSink;

protected:
    void Begin() override {
        if (page_.pageNumber == 1) {
            Print("# run lists: per page a \"width N\" line, then one line per scan line with the\n"
                  "# positions where the colour changes, the first run white\n");
        }
        Print("width " + std::to_string(page_.width) + "\n");
    }
    void Line(const uint8_t* black) override {
        PackedRowToRunList(black, page_.width, runList_);
        // Element 0 and the closing width are implied in the text form.
        std::string text;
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
    void Begin() override {
        uint8_t head[16];
        std::memcpy(head, BINARY_RUNS_MAGIC, 8);
        PutLittleEndian(head + 8, page_.width);
        PutLittleEndian(head + 12, page_.height);
        Write(head, sizeof head);
    }
    void Line(const uint8_t* black) override {
        PackedRowToRunList(black, page_.width, runList_);
        bytes_.resize(runList_.size() * 4);
        for (size_t i = 0; i < runList_.size(); ++i) PutLittleEndian(&bytes_[i * 4], static_cast<uint32_t>(runList_[i]));
        Write(bytes_.data(), bytes_.size());
    }

private:
    static void PutLittleEndian(uint8_t* b, uint32_t value) {
        b[0] = uint8_t(value);
        b[1] = uint8_t(value >> 8);
        b[2] = uint8_t(value >> 16);
        b[3] = uint8_t(value >> 24);
    }
    std::vector<uint8_t> bytes_;
};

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

std::unique_ptr<ImageSink> MakeSink(OutputFormat format, const std::string& temporaryPath,
                                    const std::string& finalPath) {
    switch (format) {
    case OutputFormat::Tiff: return std::make_unique<TiffSink>(temporaryPath, finalPath);
    case OutputFormat::Pbm: return std::make_unique<PbmSink>(temporaryPath, finalPath);
    case OutputFormat::RunsText: return std::make_unique<TextRunsSink>(temporaryPath, finalPath);
    case OutputFormat::RunsBinary: return std::make_unique<BinaryRunsSink>(temporaryPath, finalPath);
    }
    return nullptr;
}

bool ParseOutputFormat(const std::string& name, OutputFormat& format) {
    if (name == "tiff" || name == "tif") format = OutputFormat::Tiff;
    else if (name == "pbm") format = OutputFormat::Pbm;
    else if (name == "runs") format = OutputFormat::RunsText;
    else if (name == "runs-binary") format = OutputFormat::RunsBinary;
    else return false;
    return true;
}

bool OutputFormatFromName(const std::string& path, OutputFormat& format) {
    if (EndsWith(path, ".tif") || EndsWith(path, ".tiff")) format = OutputFormat::Tiff;
    else if (EndsWith(path, ".pbm")) format = OutputFormat::Pbm;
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
