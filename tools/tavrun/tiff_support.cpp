// libtiff's process-wide error and warning handlers, pointed at buffers that
// the tool's readers and writers consult after each libtiff call.
#include "tools/tavrun/tiff_support.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

std::string lastError;
std::string decodingWarning;
std::string lastWarning;
bool decoding = false;
std::vector<std::string> fileNames;  // as libtiff was given them

std::string Format(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message = text;
    // One line per error, whatever libtiff put in its text.
    for (char& c : message) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    // libtiff passes the file name or its routine's name, and some texts
    // start with the file's name; the tool names the file itself.
    (void)module;
    for (const std::string& name : fileNames) {
        if (message.size() > name.size() + 2 && message.compare(0, name.size(), name) == 0 &&
            message.compare(name.size(), 2, ": ") == 0) {
            message.erase(0, name.size() + 2);
            break;
        }
    }
    return message;
}

void OnError(const char* module, const char* format, va_list args) {
    lastError = Format(module, format, args);
    // The decoders report some damage as errors and go on all the same.
    if (decoding && decodingWarning.empty()) decodingWarning = lastError;
}

void OnWarning(const char* module, const char* format, va_list args) {
    if (decoding) {
        if (decodingWarning.empty()) decodingWarning = Format(module, format, args);
    } else {
        lastWarning = Format(module, format, args);
    }
}

}  // namespace

void NameTiffFile(const std::string& path) { fileNames.push_back(path); }

void InstallTiffHandlers() {
    TIFFSetErrorHandler(&OnError);
    TIFFSetWarningHandler(&OnWarning);
}

std::string TakeTiffError() {
    std::string message;
    message.swap(lastError);
    return message;
}

std::string TakeTiffWarning() {
    std::string message;
    message.swap(lastWarning);
    return message;
}

TiffDecodingGuard::TiffDecodingGuard() {
    decoding = true;
    decodingWarning.clear();
}

TiffDecodingGuard::~TiffDecodingGuard() {
    decoding = false;
    // An error met while decoding is the reader's to report (as the line's
    // damage); left over, it would be taken for a later call's failure.
    lastError.clear();
}

std::string TiffDecodingGuard::Warning() const { return decodingWarning; }

std::string TakeDecodingMessage() {
    std::string message;
    message.swap(decodingWarning);
    return message;
}

std::string CompressionName(int32_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return "none";
    case COMPRESSION_CCITTRLE: return "CCITT modified Huffman";
    case COMPRESSION_CCITTFAX3: return "CCITT G3";
    case COMPRESSION_CCITTFAX4: return "CCITT G4";
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_JPEG: return "JPEG";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "Deflate";
    case COMPRESSION_PACKBITS: return "PackBits";
    case COMPRESSION_CCITTRLEW: return "CCITT modified Huffman (word aligned)";
    case COMPRESSION_JBIG: return "JBIG";
    case COMPRESSION_LZMA: return "LZMA";
    case COMPRESSION_ZSTD: return "Zstandard";
    case COMPRESSION_WEBP: return "WebP";
    default: return "unknown";
    }
}

std::string PhotometricName(int32_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: return "0 is white";
    case PHOTOMETRIC_MINISBLACK: return "0 is black";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "separated";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    default: return "unknown";
    }
}
