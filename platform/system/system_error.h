#pragma once

#include <string>
#include <system_error>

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

// The system's reason behind an error code of the C++ library. Its file functions report the
// system's own codes in the system category, which on Windows the library's text misnames (5,
// access denied, reads "Input/output error"; 32, a sharing violation, "Broken pipe"); codes of
// other categories keep the library's text. Any thread.
inline SystemError DescribeErrorCode(const std::error_code& error) {
    if (error.category() == std::system_category()) {
        return DescribeSystemError(static_cast<unsigned long>(error.value()));
    }
    return {static_cast<unsigned long>(error.value()), error.message()};
}

// The error for a log line: "error CODE (TEXT)", or the text alone when no system call failed.
inline std::string ErrorText(const SystemError& error) {
    if (error.code == 0) return error.text;
    return "error " + std::to_string(error.code) + " (" + error.text + ")";
}

// The same for an error code of the C++ library.
inline std::string ErrorText(const std::error_code& error) {
    return ErrorText(DescribeErrorCode(error));
}

// Whether another program has the file open in a way that excludes what was asked of it (a
// sharing or lock violation on Windows): a scanner looking at a new file, a program still
// closing. It passes once that program lets go. Never on POSIX, where an open file excludes
// nobody. Any thread.
bool IsHeldByAnotherProgram(const SystemError& error);

// Whether the user declined the system's request for administrator rights. Never on POSIX.
bool IsDeclinedByUser(const SystemError& error);

}  // namespace Velmora::Platform
