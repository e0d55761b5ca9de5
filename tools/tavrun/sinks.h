// The tool's sink stage: the filter's packed lines written as TIFF (through
// libtiff, with the photometric interpretation and compression that the
// filter passed on), as PBM, or as run lists (text or binary). Every sink
// writes to the temporary file it is given; errors are ToolErrors naming the
// final output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/tavrun/sources.h"

enum class OutputFormat { Tiff, Pbm, RunsText, RunsBinary };

struct OutputPage {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t photometric = 0;  // 0 or 1, as the filter passed it on
    int32_t compression = 1;  // as the filter passed it on
    Resolution resolution;
    int pageNumber = 1;
    int totalPages = 0;  // 0: not known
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

std::unique_ptr<ImageSink> MakeSink(OutputFormat format, const std::string& temporaryPath,
                                    const std::string& finalPath);

// From a --format value: tiff, pbm, runs, runs-binary.
bool ParseOutputFormat(const std::string& name, OutputFormat& format);
// From the output's extension: .tif .tiff, .pbm, .runs, .rlb.
bool OutputFormatFromName(const std::string& path, OutputFormat& format);
std::string OutputFormatName(OutputFormat format);
