#include <algorithm>

#include "platform/files/writable_file.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

namespace {

// Why the open file cannot be written as one of ours; nothing when it can.
std::optional<SystemError> RefusalOf(HANDLE file) {
    if (GetFileType(file) != FILE_TYPE_DISK) return SystemError{0, "not a regular file"};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) return DescribeSystemError(GetLastError());
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return SystemError{0, "a link or reparse point, which is not followed"};
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return SystemError{0, "not a regular file"};
    }
    return std::nullopt;
}

}  // namespace

WritableFile::WritableFile(const std::filesystem::path& file, ExistingContent existing) {
    // The reparse point itself is opened, never what it points to, and then refused. Opening
    // truncates nothing: content goes only once the file is known to be a regular one. Shared
    // for reading and writing, as the C library's streams share it.
    const HANDLE opened =
        CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        openError_ = DescribeSystemError(GetLastError());
        return;
    }
    LARGE_INTEGER size{};
    FILE_END_OF_FILE_INFO empty{};
    if (const std::optional<SystemError> refusal = RefusalOf(opened)) {
        openError_ = *refusal;
    } else if (!GetFileSizeEx(opened, &size)) {
        openError_ = DescribeSystemError(GetLastError());
    } else if (existing == ExistingContent::discarded && size.QuadPart != 0 &&
               !SetFileInformationByHandle(opened, FileEndOfFileInfo, &empty, sizeof(empty))) {
        openError_ = DescribeSystemError(GetLastError());
    } else {
        handle_ = reinterpret_cast<std::intptr_t>(opened);
        size_ = existing == ExistingContent::kept ? static_cast<std::uint64_t>(size.QuadPart) : 0;
        return;
    }
    CloseHandle(opened);
}

WritableFile::~WritableFile() { Close(); }

std::optional<SystemError> WritableFile::WriteAt(std::uint64_t offset, const char* data,
                                                 std::size_t size) {
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD wanted = static_cast<DWORD>((std::min<std::size_t>)(size, 1u << 30));
        DWORD step = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data, wanted, &step, &at)) {
            return DescribeSystemError(GetLastError());
        }
        // A disk file takes at least a byte or says why not; this only guards the loop.
        if (step == 0) return SystemError{0, "the system wrote nothing"};
        data += step;
        size -= step;
        offset += step;
    }
    return std::nullopt;
}

std::optional<SystemError> WritableFile::Close() {
    if (handle_ == -1) return std::nullopt;
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    if (!CloseHandle(file)) return DescribeSystemError(GetLastError());
    return std::nullopt;
}

}  // namespace Velmora::Platform
