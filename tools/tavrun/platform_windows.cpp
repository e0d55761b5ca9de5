// The Windows side of platform.h, for tavrun.exe: a console control
// handler in place of signals (Ctrl-C, Ctrl-Break, the console closed, log
// off, shut down; Wine raises Ctrl-C on SIGINT), the C runtime's stat,
// chmod and _setmode, mkstemp for unique files, MoveFileEx to replace a
// file in one step, GetFileType to tell devices (NUL, CON) and pipes, which
// the C runtime's stat does not find. Windows has no file modes beyond
// read-only and no links a user makes in passing, so an existing output
// keeps its read-only bit and a path is replaced as named.
#include "tools/tavrun/platform.h"
#include "tools/tavrun/platform_pending.h"

#include <windows.h>
#undef ReplaceFile  // windows.h's name for ReplaceFileA; ours is platform::ReplaceFile
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr size_t kPathBytes = 4096;

HANDLE mainThread = nullptr;

// Runs on a thread of its own while the main thread goes on, and Windows
// removes no file that is open: the main thread is stopped, the handles of
// the C runtime's descriptors past the standard three are closed (without
// the runtime's locks, which the stopped thread may hold), then the files
// are removed and the process ends as Ctrl-C ends it.
BOOL WINAPI RemovePendingAndEnd(DWORD) {
    if (mainThread != nullptr) SuspendThread(mainThread);
    for (int fd = 3; fd < 2048; ++fd) {
        intptr_t handle = _get_osfhandle(fd);
        if (handle != -1 && handle != -2) CloseHandle(reinterpret_cast<HANDLE>(handle));
    }
    for (auto& path : pendingFiles) {
        if (path[0] != '\0') DeleteFileA(path);
    }
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool Stat(const std::string& path, struct _stat64& info) { return _stat64(path.c_str(), &info) == 0; }

// errno for the Windows error of a failed call.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    default: return EIO;
    }
}

}  // namespace

std::string ErrorText(int error) { return std::strerror(error); }

void WatchSignals() {
    // Ctrl-C that the caller had ignored stays ignored: the system does not
    // raise it in a process started with it ignored.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread,
                    THREAD_SUSPEND_RESUME, FALSE, 0);
    SetConsoleCtrlHandler(&RemovePendingAndEnd, TRUE);
}

bool Inspect(const std::string& path, OutputTarget& target) {
    target = OutputTarget{};
    target.path = path;
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        DWORD type = GetFileType(handle);
        CloseHandle(handle);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
            target.kind = OutputKind::Direct;
            return true;
        }
    }
    struct _stat64 info {};
    if (!Stat(path, info)) return errno == ENOENT;
    if ((info.st_mode & _S_IFMT) == _S_IFDIR) {
        target.kind = OutputKind::Directory;
    } else if ((info.st_mode & _S_IFMT) != _S_IFREG) {
        target.kind = OutputKind::Direct;
    } else {
        target.exists = true;
        target.mode = info.st_mode & (_S_IREAD | _S_IWRITE);
    }
    return true;
}

bool CreateUniqueFile(const std::string& prefix, std::string& path) {
    std::string name = prefix + "XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    _close(fd);
    path = name;
    return true;
}

std::string ScratchDirectory() {
    char directory[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof directory, directory);
    std::string path = length > 0 && length < sizeof directory ? std::string(directory, length) : ".\\";
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    return path;
}

bool SetPermissions(const std::string& path, const OutputTarget& target) {
    if (!target.exists) return true;  // a new file as the system makes it
    return _chmod(path.c_str(), static_cast<int>(target.mode)) == 0;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    errno = ErrnoOf(GetLastError());
    return false;
}

bool RemoveFile(const std::string& path) { return _unlink(path.c_str()) == 0; }

int64_t RegularFileSize(std::FILE* file) {
    struct _stat64 info {};
    if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return info.st_size;
}

bool IsRegularFile(const std::string& path) {
    struct _stat64 info {};
    return Stat(path, info) && (info.st_mode & _S_IFMT) == _S_IFREG;
}

bool IsDirectory(const std::string& path) {
    struct _stat64 info {};
    return Stat(path, info) && (info.st_mode & _S_IFMT) == _S_IFDIR;
}

void SetBinary(std::FILE* file) { _setmode(_fileno(file), _O_BINARY); }

bool IsTerminal(std::FILE* file) { return _isatty(_fileno(file)) != 0; }

std::string ExecutableDirectory() {
    char self[kPathBytes];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) return "";
    std::string path(self, length);
    size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string ModuleFileName() { return "tavrunpack.dll"; }

}  // namespace platform
