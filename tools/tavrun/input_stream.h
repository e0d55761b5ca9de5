// The input's bytes, read through a buffer of the tool's own: the first
// bytes can be looked at before a reader takes them, which works on pipes
// and standard input as well as on files (no seeking back), and a reader
// gets lines and single bytes without a call into stdio for each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class InputStream {
public:
    // Takes the stream; closes it unless it is standard input.
    explicit InputStream(std::FILE* file);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Up to `count` (at most 64) bytes from the current position, without taking them.
    size_t Peek(uint8_t* bytes, size_t count);
    // The next byte, or EOF.
    int Get() {
        if (at_ == end_ && !Fill()) return EOF;
        return buffer_[at_++];
    }
    // Puts back the byte Get just returned.
    void Unget() {
        if (at_ > 0) --at_;
    }
    size_t Read(void* bytes, size_t count);
    // The next line without its '\n' (and '\r'); false at the end.
    bool ReadLine(std::string& line);

    // A read failed (not the end): errno of the failure.
    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }
    uint64_t Position() const { return consumed_ + at_; }
    std::FILE* File() const { return file_; }

private:
    bool Fill();

    std::FILE* file_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0;
    size_t end_ = 0;
    uint64_t consumed_ = 0;  // bytes before buffer_[0]
    int error_ = 0;
};
