// The output's three ways (rename, write as it is, assemble and copy), and
// the scratch files that signals remove through platform's pending table.
#include "tools/tavrun/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// An empty path means that nothing was created or that Keep gave the file up. The file is removed
// before its pending entry, so a signal between the two calls still finds it listed.
ScratchFile::~ScratchFile() {
    if (path_.empty()) return;
    platform::RemoveFile(path_);
    platform::ForgetPending(path_);
}

void ScratchFile::Create(const std::string& prefix, ExitStatus status, const std::string& what) {
    if (!platform::CreateUniqueFile(prefix, path_)) {
        // Cleared so that the destructor has nothing to remove when creation failed.
        path_.clear();
        Fail(status, "cannot create " + what + ": " + platform::ErrorText(errno));
    }
    // A file missing from the pending table would outlive a signal, so one that cannot be entered
    // is removed at once and the run fails.
    const platform::Pending pending = platform::AddPending(path_);
    if (pending != platform::Pending::Added) {
        platform::RemoveFile(path_);
        path_.clear();
        std::string reason = "name too long";
        if (pending == platform::Pending::TableFull) {
            reason = "more than ";
            reason += std::to_string(platform::MAX_PENDING);
            reason += " scratch files at once";
        }
        Fail(status, "cannot create " + what + ": " + reason);
    }
}

// Call it only after a successful rename. The entry is looked up by path_, so it must be dropped
// before the path is cleared; the empty path then disarms the destructor.
void ScratchFile::Keep() {
    platform::ForgetPending(path_);
    path_.clear();
}

std::string ScratchFolderText() {
    const char* variable = std::getenv("TMPDIR");
    // A TMPDIR set to the empty string counts as unset here.
    bool fromVariable = variable != nullptr && variable[0] != '\0';
    return "in " + platform::ScratchDirectory() + (fromVariable ? " (TMPDIR)" : "");
}

void OutputFile::CreateInScratchDirectory() {
    scratch_.Create(platform::ScratchDirectory() + "tavrun-", EXIT_OUTPUT,
                    "a scratch file " + ScratchFolderText() + " for " + name_);
    writeName_ = "the scratch file " + scratch_.Path() + " for " + name_;
}

// Leaves exactly one way to write: with mustSeek, stream_ stays null and the writer opens
// WritePath() itself; otherwise stream_ is ready for plain bytes. If a later step throws, scratch_
// is already constructed and so still removes its file.
OutputFile::OutputFile(const std::string& path, bool mustSeek, bool force) : name_(path), writeName_(path) {
    if (path == "-") {
        name_ = writeName_ = "standard output";
        toStandardOutput_ = true;
        platform::SetBinary(stdout);
        if (mustSeek) {
            CreateInScratchDirectory();
        } else {
            // ownsStream_ stays false, so neither Commit nor the destructor closes stdout.
            stream_ = stdout;
        }
        return;
    }
    if (!platform::Inspect(path, target_)) Fail(EXIT_OUTPUT, "cannot write " + path + ": " + platform::ErrorText(errno));
    switch (target_.kind) {
    case platform::OutputKind::Directory:
        Fail(EXIT_OUTPUT, "cannot write " + path + ": it is a directory");
    case platform::OutputKind::Direct:
        if (mustSeek) {
            CreateInScratchDirectory();
            return;
        }
        // Appending changes nothing for a device or FIFO, and keeps what a
        // shell wrote before into the file behind /dev/stdout.
        stream_ = platform::OpenFile(path, "ab");
        if (stream_ == nullptr) Failed(errno);
        ownsStream_ = true;
        return;
    case platform::OutputKind::Replace:
        if (target_.exists && !target_.writable && !force) {
            Fail(EXIT_OUTPUT, "cannot write " + path + ": " + platform::ErrorText(EACCES) +
                                  " (it is write-protected; --force replaces it)");
        }
        // Renaming over a file with two links would leave the other name with the old content, so
        // links > 1 selects copying. A write-protected file that was forced gives false and is
        // replaced by rename, whatever its link count.
        inPlace_ = target_.exists && target_.writable && (target_.links > 1 || !target_.directoryWritable);
        if (inPlace_ && !target_.directoryWritable) {
            CreateInScratchDirectory();
        } else {
            // Beside the file it replaces, so that the rename stays on one file system.
            scratch_.Create(target_.path + ".tavrun-", EXIT_OUTPUT,
                            target_.exists ? "a scratch file beside " + path : path);
        }
        if (!mustSeek) {
            stream_ = platform::OpenFile(scratch_.Path(), "wb");
            if (stream_ == nullptr) Fail(EXIT_OUTPUT, "cannot write " + writeName_ + ": " + platform::ErrorText(errno));
            ownsStream_ = true;
        }
        return;
    }
}

// Matters only when Commit did not take the stream over. This body runs before scratch_ is
// destroyed, so the stream is closed before its file is removed.
OutputFile::~OutputFile() {
    if (ownsStream_ && stream_ != nullptr) std::fclose(stream_);
}

void OutputFile::Failed(int error) const { Fail(EXIT_OUTPUT, "cannot write " + name_ + ": " + platform::ErrorText(error)); }

void OutputFile::CopyTo(std::FILE* destination) const {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(scratch_.Path(), "rb"), &std::fclose);
    if (file == nullptr) Failed(errno);
    std::FILE* source = file.get();
    std::vector<char> block(1 << 16);
    int error = 0;
    for (;;) {
        size_t got = std::fread(block.data(), 1, block.size(), source);
        if (got != 0 && std::fwrite(block.data(), 1, got, destination) != got) {
            error = errno;
            break;
        }
        // A short read means the end or an error, and only ferror tells them apart. A file of
        // 65536 bytes takes a second read of 0 bytes, which writes nothing and ends the loop.
        if (got < block.size()) {
            if (std::ferror(source)) error = errno;
            break;
        }
    }
    if (error != 0) Failed(error);
}

void OutputFile::CopyInto(const std::string& path, const char* mode) const {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> destination(platform::OpenFile(path, mode), &std::fclose);
    if (destination == nullptr) Failed(errno);
    CopyTo(destination.get());
    bool failed = std::fflush(destination.get()) != 0;
    int error = errno;
    // fclose can still report a failed write, so its result counts too. release() keeps the
    // deleter from closing a second time, and the error of an earlier failed flush is not
    // overwritten.
    if (std::fclose(destination.release()) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (failed) Failed(error);
}

// Call once, after the last write. The stream is closed first, because bytes still in its buffer
// would be missing from the file that is then copied or renamed.
void OutputFile::Commit() {
    if (ownsStream_) {
        std::FILE* stream = stream_;
        // Given up before anything can throw, so that the destructor does not close the stream
        // again.
        stream_ = nullptr;
        ownsStream_ = false;
        bool failed = std::fflush(stream) != 0 || std::ferror(stream) != 0;
        int error = errno;
        if (std::fclose(stream) != 0 && !failed) {
            failed = true;
            error = errno;
        }
        if (failed) Fail(EXIT_OUTPUT, "cannot write " + writeName_ + ": " + platform::ErrorText(error));
    }
    if (toStandardOutput_) {
        if (!scratch_.Path().empty()) CopyTo(stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) Failed(errno);
        return;
    }
    switch (target_.kind) {
    case platform::OutputKind::Directory:
        return;
    case platform::OutputKind::Direct:
        // Without a scratch file the bytes already went out through the stream closed above.
        if (!scratch_.Path().empty()) CopyInto(target_.path, "ab");
        return;
    case platform::OutputKind::Replace:
        if (inPlace_) {
            // "wb" empties the existing file and refills it, so its other names see the new
            // content. The scratch file is not kept and goes with scratch_.
            CopyInto(target_.path, "wb");
            return;
        }
        // Permissions are set before the rename, so the final name does not show the new file with
        // other ones. If setting them fails, the rename is not tried and the old file stays.
        if (!platform::SetPermissions(scratch_.Path(), target_) ||
            !platform::ReplaceFile(scratch_.Path(), target_.path)) {
            Failed(errno);
        }
        scratch_.Keep();
        return;
    }
}
