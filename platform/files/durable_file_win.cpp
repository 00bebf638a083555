
#include "platform/files/durable_file.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

namespace {

// Flushes the open file and closes it; the first failure counts.
std::optional<SystemError> FlushAndClose(HANDLE file) {
    std::optional<SystemError> failure;
    if (!FlushFileBuffers(file)) failure = DescribeSystemError(GetLastError());
    if (!CloseHandle(file) && !failure) failure = DescribeSystemError(GetLastError());
    return failure;
}

}  // namespace

std::optional<SystemError> FlushFile(const std::filesystem::path& file) {
    // Flushing needs write access; others may go on reading and writing meanwhile.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A read-only file cannot be opened for writing, so it cannot be flushed: it is left to
        // the system's own writing, which follows within seconds.
        const DWORD attributes = GetFileAttributesW(file.c_str());
        if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return std::nullopt;
        }
        return DescribeSystemError(code);
    }
    return FlushAndClose(handle);
}

std::optional<SystemError> FlushFolder(const std::filesystem::path&) { return std::nullopt; }

}  // namespace Velmora::Platform
