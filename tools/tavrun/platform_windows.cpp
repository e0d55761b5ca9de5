// The Windows side of platform.h, for tavrun.exe: a console control
// handler in place of signals (Ctrl-C, Ctrl-Break, the console closed, log
// off, shut down; Wine raises Ctrl-C on SIGINT), the file's attributes in
// place of stat and chmod, CREATE_NEW for unique files, MoveFileEx to
// replace a file in one step, GetFileType to tell devices (NUL, CON) and
// pipes. Windows has no file modes beyond read-only and no links a user
// makes in passing, so an existing output keeps its read-only bit and a
// path is replaced as named.
//
// Names: the tool's strings are UTF-8; every call that takes a path goes
// through the wide (UTF-16) functions, so that a name outside the ANSI code
// page is neither changed nor refused, and a path too long for MAX_PATH is
// made absolute with the \\?\ prefix, which lifts the limit. The arguments
// are read from the wide command line.
#include "tools/tavrun/platform.h"
#include "tools/tavrun/platform_pending.h"

#include <windows.h>
#undef ReplaceFile  // windows.h's name for ReplaceFileA; ours is platform::ReplaceFile
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <shellapi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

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
    // The names as WidePath makes them, in buffers of the handler's own.
    static wchar_t wide[PENDING_PATH_BYTES];
    static wchar_t full[PENDING_PATH_BYTES + 8] = L"\\\\?\\";
    for (auto& path : pendingFiles) {
        if (path[0] == '\0' || MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, PENDING_PATH_BYTES) == 0) continue;
        DWORD length = GetFullPathNameW(wide, PENDING_PATH_BYTES, full + 4, nullptr);
        DeleteFileW(length > 0 && length < PENDING_PATH_BYTES && full[4] != L'\\' ? full : wide);
    }
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const wchar_t* wide) {
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.pop_back();  // the terminator
    return text;
}

// The attributes of the file `path` names; false with errno set when none.
bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    if (GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return true;
    DWORD error = GetLastError();
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ? ENOENT : EIO;
    return false;
}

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

std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

std::wstring WidePath(const std::string& path) {
    std::wstring wide = Widen(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
    // The limit applies to the path made absolute; a scratch name beside it is 15 longer.
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0 || length + 16 < MAX_PATH) return wide;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    if (length == 0 || length >= full.size()) return wide;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(WidePath(path).c_str(), Widen(mode).c_str());
}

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
    HANDLE handle = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        DWORD type = GetFileType(handle);
        CloseHandle(handle);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
            target.kind = OutputKind::Direct;
            return true;
        }
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!Attributes(path, data)) return errno == ENOENT;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        target.kind = OutputKind::Directory;
    } else {
        target.exists = true;
        target.mode = data.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? _S_IREAD : _S_IREAD | _S_IWRITE;
    }
    return true;
}

bool CreateUniqueFile(const std::string& prefix, std::string& path) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned counter = 0;
    unsigned seed = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned value = seed + 7919u * ++counter;
        std::string name = prefix;
        for (int i = 0; i < 6; ++i, value /= 62) name += kLetters[value % 62];
        HANDLE handle = CreateFileW(WidePath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            path = name;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = ErrnoOf(GetLastError());
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

std::string ScratchDirectory() {
    wchar_t directory[MAX_PATH + 2];
    DWORD length = GetTempPathW(MAX_PATH + 2, directory);
    std::string path = length > 0 && length < MAX_PATH + 2 ? Narrow(directory) : ".\\";
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    return path;
}

bool SetPermissions(const std::string& path, const OutputTarget& target) {
    if (!target.exists || (target.mode & _S_IWRITE)) return true;  // a new file as the system makes it
    std::wstring wide = WidePath(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
        return true;
    }
    errno = ErrnoOf(GetLastError());
    return false;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    errno = ErrnoOf(GetLastError());
    return false;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

int64_t RegularFileSize(std::FILE* file) {
    struct _stat64 info {};
    if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return info.st_size;
}

bool IsRegularFile(const std::string& path) {
    // A device (NUL, CON) has no attributes of a file on disk to go by.
    HANDLE handle = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD type = GetFileType(handle);
    CloseHandle(handle);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return type == FILE_TYPE_DISK && Attributes(path, data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsDirectory(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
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
