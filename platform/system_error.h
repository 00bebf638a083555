#pragma once

#include <string>

namespace Velmora::Platform {

// Why a call to the system failed, as the system puts it: its error code (GetLastError on
// Windows, errno on POSIX) and its own text for that code, in UTF-8. Code 0 means that no call of
// the system failed: nothing went wrong, or the refusal is this program's own and the text says
// why.
struct SystemError {
    unsigned long code = 0;
    std::string text;
};

// The code with the system's text for it (never empty). Any thread.
SystemError DescribeSystemError(unsigned long code);

// The error for a log line: "error CODE (TEXT)", or the text alone when no system call failed.
inline std::string ErrorText(const SystemError& error) {
    if (error.code == 0) return error.text;
    return "error " + std::to_string(error.code) + " (" + error.text + ")";
}

// Whether another program has the file open in a way that excludes what was asked of it (a
// sharing or lock violation on Windows): a scanner looking at a new file, a program still
// closing. It passes once that program lets go. Never on POSIX, where an open file excludes
// nobody. Any thread.
bool IsHeldByAnotherProgram(const SystemError& error);

// Whether the user declined the system's request for administrator rights. Never on POSIX.
bool IsDeclinedByUser(const SystemError& error);

}  // namespace Velmora::Platform
