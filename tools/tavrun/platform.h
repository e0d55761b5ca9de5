// What tavrun needs of the operating system, behind one small header: each
// platform supplies its own platform_*.cpp (platform_posix.cpp for Linux).
// Everything else in the tool is plain C++ over FILE* and paths.
//
// Contract for another platform's file:
//  - WatchSignals: on every way of being stopped that can be caught (POSIX:
//    every signal whose default action ends the process, SIGXFSZ and the
//    faults included; Windows: the console's Ctrl-C and close events),
//    remove every pending file, then end as that signal would. A signal
//    ignored or handled when the tool started stays so.
//  - Pending files: a fixed table the handler reads without allocating.
//  - Inspect: how OUTPUT should be written (see OutputKind).
//  - ReplaceFile: rename over an existing file in one step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The system's text for an error number (strerror).
std::string ErrorText(int error);

// The command line's arguments in UTF-8 (Windows: read from the wide
// command line, so that no name is squeezed into the ANSI code page).
std::vector<std::string> Arguments(int argc, char** argv);

// fopen for a path in UTF-8 (Windows: _wfopen, paths of any length).
std::FILE* OpenFile(const std::string& path, const char* mode);

#ifdef _WIN32
// A UTF-8 path as the wide functions take it; a path too long for MAX_PATH
// made absolute with the \\?\ prefix.
std::wstring WidePath(const std::string& path);
#endif

// Installs the handlers that remove the pending files and end the run.
void WatchSignals();

// At most this many files are pending removal at a time: the output's
// assembled copy, and a spooled copy of each piped input, all of them open
// at once when several inputs go into one output.
inline constexpr int MAX_PENDING = 64;
// Registers a file to remove if a signal ends the run. Forget takes it off
// again.
enum class Pending { Added, TableFull, NameTooLong };
Pending AddPending(const std::string& path);
void ForgetPending(const std::string& path);

enum class OutputKind {
    Replace,    // a regular file or none yet: write a new file beside it, rename over it
    Direct,     // a device, FIFO, socket or an open descriptor (/dev/stdout):
                // written as it is, appending
    Directory,  // cannot be written
};

struct OutputTarget {
    OutputKind kind = OutputKind::Replace;
    // Replace: the file to replace, after following symbolic links (so the
    // links stay); Direct: the path as given.
    std::string path;
    bool exists = false;   // Replace: the file is there; its permissions are kept
    unsigned mode = 0;     // its permission bits
    // Replace, when the file is there: whether the user may write it, how
    // many names (hard links) it has, and whether its directory takes new
    // files (the new file beside it, the rename).
    bool writable = true;
    unsigned links = 1;
    bool directoryWritable = true;
};

// How OUTPUT is to be written; false with errno set when it cannot be told.
bool Inspect(const std::string& path, OutputTarget& target);

// Creates a new, empty file whose name starts with `prefix` and is unique;
// its name in `path`. False with errno set.
bool CreateUniqueFile(const std::string& prefix, std::string& path);

// Where scratch files go: $TMPDIR, else the system's directory, ending in '/'.
std::string ScratchDirectory();

// Gives `path` the permissions of the file it replaces (target.exists), or
// those a newly created file gets. False with errno set.
bool SetPermissions(const std::string& path, const OutputTarget& target);

// Renames `from` over `to` in one step. False with errno set.
bool ReplaceFile(const std::string& from, const std::string& to);

bool RemoveFile(const std::string& path);

// Size of an open regular file, else -1 (pipes, terminals, devices).
int64_t RegularFileSize(std::FILE* file);

bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);

// Standard input and output carry bytes, not text (matters on Windows).
void SetBinary(std::FILE* file);

bool IsTerminal(std::FILE* file);

// The directory holding the running executable, ending in '/', or "".
std::string ExecutableDirectory();

// The filter module's file name on this platform.
std::string ModuleFileName();

}  // namespace platform
