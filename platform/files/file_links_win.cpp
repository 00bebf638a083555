#include <string>

#include "platform/files/file_links.h"
#include "platform/files/long_path_win.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

LinkCheck CheckForLink(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(ExtendedLengthPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return {(attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? PathLink::link : PathLink::plain,
                {}};
    }
    const DWORD code = GetLastError();
    // A missing folder on the way says "path not found"; both mean nothing is there.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return {PathLink::missing, {}};
    }
    return {PathLink::unknown, DescribeSystemError(code)};
}

std::optional<std::filesystem::path> ResolvedPath(const std::filesystem::path& path,
                                                  SystemError& error) {
    // Opened for nothing but its name; a folder needs backup semantics to be opened at all.
    const HANDLE handle = CreateFileW(ExtendedLengthPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = DescribeSystemError(GetLastError());
        return std::nullopt;
    }
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = 0;
    while (true) {
        length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length < name.size()) break;
        name.resize(length);  // too small: the length asked for, the terminator included
    }
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (length == 0) {
        error = DescribeSystemError(code);
        return std::nullopt;
    }
    name.resize(length);
    const std::wstring unc = L"\\\\?\\UNC\\";
    const std::wstring local = L"\\\\?\\";
    if (name.compare(0, unc.size(), unc) == 0) return L"\\\\" + name.substr(unc.size());
    if (name.compare(0, local.size(), local) == 0) return name.substr(local.size());
    return name;
}

}  // namespace Velmora::Platform
