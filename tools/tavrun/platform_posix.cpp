// The POSIX side of platform.h: sigaction handlers that only unlink and
// re-raise (both safe in a handler), stat and readlink for the output's
// kind, mkstemp for unique files.
#include "tools/tavrun/platform.h"
#include "tools/tavrun/platform_pending.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

extern "C" void RemovePendingAndDie(int signal) {
    for (auto& path : pendingFiles) {
        if (path[0] != '\0') unlink(path);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // Delivered once this handler returns: the run ends as the signal says.
    raise(signal);
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Every signal whose default action ends the process, the faults and the
// file size limit included: none may leave a scratch file behind.
std::vector<int> EndingSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
                                SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ,
                                SIGVTALRM, SIGPROF, SIGSYS, SIGIO};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
    return signals;
}

}  // namespace

std::string ErrorText(int error) { return std::strerror(error); }

void WatchSignals() {
    for (int signal : EndingSignals()) {
        // Ignored by the caller (nohup, trap ''), or handled already (a
        // sanitizer's fault handler): left as it is.
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = &RemovePendingAndDie;
        sigfillset(&action.sa_mask);  // one handler at a time
        sigaction(signal, &action, nullptr);
    }
}

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool Inspect(const std::string& path, OutputTarget& target) {
    target = OutputTarget{};
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            target.kind = OutputKind::Directory;
            target.path = path;
            return true;
        }
        if (!S_ISREG(info.st_mode)) {
            target.kind = OutputKind::Direct;
            target.path = path;
            return true;
        }
        // The file at the end of any links: replacing it keeps the links.
        // The file behind our own standard output or error (/dev/stdout when
        // the shell redirected it to a file): written as it is, after what
        // the shell already put there.
        for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            struct stat open {};
            if (fstat(fd, &open) == 0 && open.st_dev == info.st_dev && open.st_ino == info.st_ino) {
                target.kind = OutputKind::Direct;
                target.path = path;
                return true;
            }
        }
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return false;
        target.path = resolved;
        std::free(resolved);
        target.exists = true;
        target.mode = info.st_mode & 07777;
        target.writable = access(target.path.c_str(), W_OK) == 0;
        target.links = static_cast<unsigned>(info.st_nlink);
        target.directoryWritable = access(DirectoryOf(target.path).c_str(), W_OK) == 0;
        return true;
    }
    if (errno != ENOENT) return false;
    // Nothing there, or a link to nowhere: the new file goes where the links lead.
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {};
        if (lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        char text[PATH_MAX];
        ssize_t length = readlink(current.c_str(), text, sizeof text - 1);
        if (length < 0) return false;
        std::string next(text, size_t(length));
        current = next[0] == '/' ? next : DirectoryOf(current) + next;
    }
    target.path = current;
    return true;
}

bool CreateUniqueFile(const std::string& prefix, std::string& path) {
    std::string name = prefix + "XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    close(fd);
    path = name;
    return true;
}

std::string ScratchDirectory() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
    if (path.back() != '/') path += '/';
    return path;
}

bool SetPermissions(const std::string& path, const OutputTarget& target) {
    mode_t mode = static_cast<mode_t>(target.mode);
    if (!target.exists) {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    return chmod(path.c_str(), mode) == 0;
}

bool ReplaceFile(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

int64_t RegularFileSize(std::FILE* file) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return info.st_size;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void SetBinary(std::FILE*) {}

bool IsTerminal(std::FILE* file) { return isatty(fileno(file)) == 1; }

std::string ExecutableDirectory() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    std::string path(self, size_t(length));
    return path.substr(0, path.rfind('/') + 1);
}

std::string ModuleFileName() { return "libtavrunpack.so"; }

}  // namespace platform
