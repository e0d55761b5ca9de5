// The output as a temporary file beside its final name, renamed into place
// only when everything was written: a failed or interrupted run leaves no
// half-written output behind (SIGINT, SIGTERM and SIGHUP remove the
// temporary file too).
#pragma once

#include <string>

class OutputFile {
public:
    // Creates the temporary file; a ToolError when the directory refuses.
    explicit OutputFile(const std::string& finalPath);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& TemporaryPath() const { return temporaryPath_; }
    const std::string& FinalPath() const { return finalPath_; }

    // Gives the file the permissions a newly created file gets and renames it.
    void Commit();

private:
    std::string finalPath_;
    std::string temporaryPath_;
    bool committed_ = false;
};
