/*
 * Reads a disk file in order through one reused 256 KB buffer, which `consume` must copy from if
 * it needs the bytes later.
 */
#include <vector>

#include "platform/files/file_read.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

std::optional<SystemError> ReadFileInBlocks(
    const std::filesystem::path& path,
    const std::function<bool(const char* data, std::size_t size)>& consume) {
    // Without FILE_SHARE_DELETE, other programs cannot delete or rename the file while this handle
    // is open.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return DescribeSystemError(GetLastError());
    // A device or pipe behind the name (a file named after a device, such as CON) is no file.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return SystemError{0, "not a regular file"};
    }
    std::vector<char> block(256 * 1024);
    std::optional<SystemError> failure;
    while (true) {
        DWORD got = 0;
        if (!ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) {
            failure = DescribeSystemError(GetLastError());
            break;
        }
        // At the end of the file ReadFile succeeds with 0 bytes, so the end is told from an error
        // by `got`; a false from `consume` leaves `failure` empty too.
        if (got == 0 || !consume(block.data(), got)) break;
    }
    CloseHandle(file);
    return failure;
}

}  // namespace Velmora::Platform
