// A plain read buffer over fread.
#include "tools/tavrun/input_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr size_t kBufferBytes = 1 << 16;
}

InputStream::InputStream(std::FILE* file) : file_(file), buffer_(kBufferBytes) {}

InputStream::~InputStream() {
    if (file_ != stdin) std::fclose(file_);
}

bool InputStream::Fill() {
    // Keeps the bytes not yet taken, so that a Peek sees them whole.
    size_t kept = end_ - at_;
    // The kept bytes may overlap their new place, which memcpy does not allow.
    std::memmove(buffer_.data(), buffer_.data() + at_, kept);
    // Moving the taken bytes into this count as the index drops to 0 leaves Position() unchanged.
    consumed_ += at_;
    at_ = 0;
    end_ = kept;
    // After a failed read the stream is not read again; bytes already buffered can still be taken.
    if (error_ != 0) return false;
    size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    // EIO stands in when errno is 0, so a failure is never mistaken for the end.
    if (got == 0 && std::ferror(file_)) error_ = errno != 0 ? errno : EIO;
    end_ += got;
    return got != 0;
}

size_t InputStream::Peek(uint8_t* bytes, size_t count) {
    // The cap is far below the buffer size, so Fill has room to add to the kept bytes.
    count = std::min<size_t>(count, 64);
    while (end_ - at_ < count && Fill()) {
    }
    size_t have = std::min(count, end_ - at_);
    std::memcpy(bytes, buffer_.data() + at_, have);
    return have;
}

size_t InputStream::Read(void* bytes, size_t count) {
    auto* out = static_cast<uint8_t*>(bytes);
    size_t done = 0;
    while (done < count) {
        // A short count means the end or a failure; Failed() tells which.
        if (at_ == end_ && !Fill()) break;
        size_t take = std::min(count - done, end_ - at_);
        std::memcpy(out + done, buffer_.data() + at_, take);
        at_ += take;
        done += take;
    }
    return done;
}

bool InputStream::ReadLine(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (at_ == end_ && !Fill()) break;
        any = true;
        const uint8_t* start = buffer_.data() + at_;
        const auto* newline = static_cast<const uint8_t*>(std::memchr(start, '\n', end_ - at_));
        size_t take = newline != nullptr ? size_t(newline - start) : end_ - at_;
        // A line longer than the buffer is joined from several pieces.
        line.append(reinterpret_cast<const char*>(start), take);
        at_ += take;
        if (newline != nullptr) {
            ++at_;
            break;
        }
    }
    // Done on the joined line, so a "\r\n" split between two fills is still removed whole.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}
