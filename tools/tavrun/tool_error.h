// The tool's failures: a one-line message for the user and the exit status
// that tells scripts what kind of failure it was. Thrown inside the tool's
// own code only; never through the module's frames (the link procedures the
// module calls catch everything and answer with a negative result instead).
#pragma once

#include <stdexcept>
#include <string>

enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_BAD_INPUT = 1,      // unreadable, truncated, not bilevel, bad width or run list
    EXIT_USAGE = 2,          // bad options or arguments
    EXIT_MODULE = 3,         // the module does not load or lacks TavMain
    EXIT_FILTER = 4,         // the filter failed or broke the protocol
    EXIT_OUTPUT = 5,         // the output could not be written
    EXIT_DAMAGED = 6,        // output written, from damaged input (lines made white, pages skipped)
};

class ToolError : public std::runtime_error {
public:
    ToolError(ExitStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    ExitStatus Status() const { return status_; }

private:
    ExitStatus status_;
};

[[noreturn]] inline void Fail(ExitStatus status, const std::string& message) {
    throw ToolError(status, message);
}
