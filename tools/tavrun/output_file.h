// Where the output goes, as users of converters expect: a regular file (or
// none yet) is written as a new file beside it and renamed over it only when
// everything was written, keeping an existing file's permissions and any
// symbolic links on the way; a device or FIFO is written as it is; "-" is
// standard output. A writer that must seek (TIFF) gets a scratch file for a
// device, FIFO or standard output, copied there at the end. A failed or
// interrupted run leaves no scratch file behind and an existing file as it was.
#pragma once

#include <cstdio>
#include <string>

#include "tools/tavrun/platform.h"
#include "tools/tavrun/tool_error.h"

// A file of the run's own, removed when the run ends, by a signal too.
class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile();  // removes it unless kept
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // A new unique file named PREFIX and six characters; a ToolError with
    // `status` naming `what` when the system refuses.
    void Create(const std::string& prefix, ExitStatus status, const std::string& what);
    const std::string& Path() const { return path_; }
    // It was renamed into place: not to be removed any more.
    void Keep();

private:
    std::string path_;
};

class OutputFile {
public:
    // `mustSeek`: the writer seeks and reads back (libtiff).
    OutputFile(const std::string& path, bool mustSeek);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The output as messages name it: the path, or "standard output".
    const std::string& Name() const { return name_; }
    // For a writer that seeks: the file it writes.
    const std::string& WritePath() const { return scratch_.Path(); }
    // For a writer of plain bytes: the stream it writes.
    std::FILE* Stream() const { return stream_; }

    // Puts the finished output in place (rename or copy); a ToolError when
    // that fails.
    void Commit();

private:
    [[noreturn]] void Failed(int error) const;
    void CopyTo(std::FILE* destination) const;

    std::string name_;
    bool toStandardOutput_ = false;
    platform::OutputTarget target_;
    ScratchFile scratch_;
    std::FILE* stream_ = nullptr;
    bool ownsStream_ = false;
};
