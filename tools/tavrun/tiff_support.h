// libtiff's messages turned into the tool's one-line errors. libtiff reports
// through process-wide handlers; the tool installs its own once, keeps the
// last error (and, while pixel data is being decoded, the first warning,
// since a warning there means damaged data), and prints nothing itself.
#pragma once

#include <string>

void InstallTiffHandlers();

// A path given to TIFFOpen: libtiff starts some texts with it, which the
// messages leave out (the tool names the file its own way).
void NameTiffFile(const std::string& path);

// The last error libtiff reported since the previous call, or "" (cleared).
std::string TakeTiffError();

// The last warning libtiff gave outside decoding since the previous call,
// or "" (cleared).
std::string TakeTiffWarning();

// While a guard lives, libtiff's warnings count as errors: the decoders warn
// about damaged data (a premature end of line, a wrong line length), or even
// report an error (a bad code word), and then go on with made-up pixels.
// The guard's end drops the last error: the reader has reported it.
class TiffDecodingGuard {
public:
    TiffDecodingGuard();
    ~TiffDecodingGuard();
    TiffDecodingGuard(const TiffDecodingGuard&) = delete;
    TiffDecodingGuard& operator=(const TiffDecodingGuard&) = delete;
    // The first warning seen while the guard lived, or "".
    std::string Warning() const;
};

// The first warning or error while decoding since the last call, or ""
// (cleared): for a reader that tells the lines apart as they are decoded.
std::string TakeDecodingMessage();

// The names libtiff's users know for a compression or photometric value.
std::string CompressionName(int32_t compression);
std::string PhotometricName(int32_t photometric);
