#include "platform/files/file_rename.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

std::optional<SystemError> RenameFile(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    // Without MOVEFILE_COPY_ALLOWED: a copy would be neither one step nor free of a file left
    // half written.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::nullopt;
    return DescribeSystemError(GetLastError());
}

std::optional<SystemError> RemoveFile(const std::filesystem::path& path) {
    if (DeleteFileW(path.c_str())) return std::nullopt;
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return DescribeSystemError(code);
}

}  // namespace Velmora::Platform
