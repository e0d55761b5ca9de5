// mkstemp in the output's directory (so that the rename stays within one
// file system) and a signal handler that only unlinks, which is safe there.
#include "tools/tavrun/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/tavrun/tool_error.h"

namespace {

// The temporary file to remove when a signal ends the run; one at a time.
char pendingPath[4096];

extern "C" void RemovePendingAndDie(int signal) {
    if (pendingPath[0] != '\0') unlink(pendingPath);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void WatchSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, &RemovePendingAndDie);
}

}  // namespace

OutputFile::OutputFile(const std::string& finalPath) : finalPath_(finalPath) {
    std::vector<char> name(finalPath.begin(), finalPath.end());
    const char suffix[] = ".tavrun-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the terminating 0
    if (name.size() > sizeof pendingPath) Fail(EXIT_OUTPUT, "cannot create " + finalPath + ": name too long");
    WatchSignals();
    int fd = mkstemp(name.data());
    if (fd < 0) Fail(EXIT_OUTPUT, "cannot create " + finalPath + ": " + std::strerror(errno));
    close(fd);
    temporaryPath_ = name.data();
    std::memcpy(pendingPath, name.data(), name.size());
}

OutputFile::~OutputFile() {
    if (!committed_) unlink(temporaryPath_.c_str());
    pendingPath[0] = '\0';
}

void OutputFile::Commit() {
    mode_t mask = umask(0);
    umask(mask);
    if (chmod(temporaryPath_.c_str(), 0666 & ~mask) != 0 || rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
        Fail(EXIT_OUTPUT, "cannot write " + finalPath_ + ": " + std::strerror(errno));
    }
    committed_ = true;
    pendingPath[0] = '\0';
}
