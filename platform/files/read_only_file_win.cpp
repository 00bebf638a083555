/*
 * Holds one handle for the object's life and reads through it at explicit offsets. The constructor
 * records an open error or, for a disk file, its size; ReadAt turns what the system reports into a
 * count, 0 at the end or -1.
 */
#include <algorithm>

#include "platform/files/read_only_file.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& file) : path_(file) {
    // Shared for reading only: while it is open nobody can write, rename or delete the file.
    // A folder does not open without backup semantics.
    const HANDLE opened = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        openError_ = DescribeSystemError(GetLastError());
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(opened);
    LARGE_INTEGER size{};
    // A pipe or character device fails the type test and keeps size_ at 0, though its handle stays
    // open.
    if (GetFileType(opened) == FILE_TYPE_DISK && GetFileSizeEx(opened, &size)) {
        regular_ = true;
        size_ = static_cast<std::uint64_t>(size.QuadPart);
    }
}

ReadOnlyFile::~ReadOnlyFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::int64_t ReadOnlyFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) const {
    OVERLAPPED at{};
    // The 64-bit offset goes in as two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // ReadFile counts in a DWORD, so one call is capped at 1 GiB and a larger request needs
    // further calls.
    const DWORD wanted = static_cast<DWORD>((std::min<std::size_t>)(size, 1u << 30));
    DWORD got = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, wanted, &got, &at)) return got;
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    if (readError_.code == 0) readError_ = DescribeSystemError(error);
    return -1;
}

}  // namespace Velmora::Platform
