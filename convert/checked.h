// Checks of the facts the vector forms rely on to stay in bounds. On in
// Debug, sanitizer and fuzzing builds (TAV_CHECKED, set by CMakeLists.txt),
// where a failed one names itself and ends the process; compiled away
// otherwise. They repeat nothing the code decides by: a form stores only
// where the gate's facts say it may, and these see that it does.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef TAV_CHECKED
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void TavCheckFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define TAV_CHECK(condition) ((condition) ? static_cast<void>(0) : TavCheckFailed(#condition, __FILE__, __LINE__))
#else
#define TAV_CHECK(condition) static_cast<void>(0)
#endif

// Bytes that a form stores into: a scratch row, or the output line. Every
// store goes through At, which in checked builds asserts that the bytes it
// is given lie inside.
struct StoreRange {
    uint8_t* start;
    size_t size;

    [[gnu::always_inline]] uint8_t* At(size_t offset, [[maybe_unused]] size_t bytes) const {
        TAV_CHECK(offset <= size && bytes <= size - offset);
        return start + offset;
    }
};
