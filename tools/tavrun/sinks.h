// The tool's sink stage: the filter's packed lines written as TIFF (through
// libtiff, with the photometric interpretation and compression that the
// filter passed on, compressed as the user chose), as PBM, or as run lists
// (text or binary). Every sink writes where its OutputFile says; errors are
// ToolErrors naming the output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/tavrun/sources.h"

class OutputFile;

enum class OutputFormat { Tiff, Pbm, RunsText, RunsBinary };

struct OutputPage {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t photometric = 0;  // 0 or 1, as the filter passed it on
    int32_t compression = 1;  // as the filter passed it on
    Resolution resolution;
    PageTags tags;        // kept from the input page
    int pageNumber = 1;   // the input page's place, from 1
    int totalPages = 0;   // pages in the input; 0: not known
};

class ImageSink {
public:
    virtual ~ImageSink() = default;
    virtual void BeginPage(const OutputPage& page) = 0;
    // One packed line of the page's width, as the filter sent it.
    virtual void WriteLine(const uint8_t* packed) = 0;
    virtual void EndPage() = 0;
    // Completes and closes the file.
    virtual void Finish() = 0;
};

// `tiffCompression`: the TIFF codec the TIFF sink writes with (one of
// OutputCompressions); the lines come from the filter uncompressed.
std::unique_ptr<ImageSink> MakeSink(OutputFormat format, OutputFile& output, uint16_t tiffCompression);

struct WriteOptions {
    uint16_t tiffCompression = 1;
    bool plainPbm = false;  // PBM as P1 digits instead of packed P4
    bool bigTiff = false;   // BigTIFF from the start (else only when classic TIFF would overflow)
    bool append = false;    // TIFF pages after those of the existing OUTPUT
    bool storedOrder = false;  // PBM rows as stored, not turned upright by the page's Orientation
};
std::unique_ptr<ImageSink> MakeSink(OutputFormat format, OutputFile& output, const WriteOptions& options);

// -c values: none g3 g4 lzw packbits zip, as TIFF compression numbers.
bool ParseCompression(const std::string& name, uint16_t& compression);

// From a --format value: tiff, pbm, runs, runs-binary.
bool ParseOutputFormat(const std::string& name, OutputFormat& format);
// From the output's extension: .tif .tiff, .pbm .pnm, .runs, .rlb.
bool OutputFormatFromName(const std::string& path, OutputFormat& format);
std::string OutputFormatName(OutputFormat format);
