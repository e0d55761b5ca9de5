// Where the output goes, as users of converters expect: a regular file (or
// none yet) is written as a new file beside it and renamed over it only when
// everything was written, keeping an existing file's permissions and any
// symbolic links on the way; a device or FIFO is written as it is; "-" is
// standard output. A writer that must seek (TIFF) gets a scratch file for a
// device, FIFO or standard output, copied there at the end. A failed or
// interrupted run leaves no scratch file behind and an existing file as it was.
//
// An existing file the user may not write is refused unless forced (then
// replaced, as cp -f does). One with other hard links, or in a directory
// that takes no new files, is assembled in a scratch file (beside it, else
// in the scratch directory) and copied into the file itself at the end, so
// that it keeps its links and its place: only a run interrupted during that
// copy leaves it incomplete.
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

// "in DIR (TMPDIR)" or "in /tmp/": where scratch files go, for messages.
std::string ScratchFolderText();

class OutputFile {
public:
    // `mustSeek`: the writer seeks and reads back (libtiff); `force`:
    // replace a write-protected file.
    OutputFile(const std::string& path, bool mustSeek, bool force = false);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The output as messages name it: the path, or "standard output".
    const std::string& Name() const { return name_; }
    // What the writer writes, as a failed write names it: the output, or a
    // scratch file in the scratch directory, named with its folder.
    const std::string& WriteName() const { return writeName_; }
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
    // A scratch file in the scratch directory, for the output.
    void CreateInScratchDirectory();
    // Copies the scratch file to `path`, opened with `mode`.
    void CopyInto(const std::string& path, const char* mode) const;

    std::string name_;
    std::string writeName_;
    bool toStandardOutput_ = false;
    bool inPlace_ = false;  // Replace: copied into the existing file, not renamed over it
    platform::OutputTarget target_;
    ScratchFile scratch_;
    std::FILE* stream_ = nullptr;
    bool ownsStream_ = false;
};
