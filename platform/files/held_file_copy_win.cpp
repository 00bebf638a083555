#include <cstdint>
#include <vector>

#include "platform/files/held_file_copy.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

namespace {

// Writes all of the file read from `from` (at explicit offsets, leaving its position alone) to
// `to`, then flushes it; GetLastError holds why when not.
bool CopyAll(HANDLE from, HANDLE to) {
    std::vector<char> buffer(64 * 1024);
    std::uint64_t offset = 0;
    while (true) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return false;
        }
        if (got == 0) break;
        offset += got;
        DWORD written = 0;
        if (!WriteFile(to, buffer.data(), got, &written, nullptr)) return false;
        if (written != got) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
    }
    return FlushFileBuffers(to) != 0;
}

}  // namespace

std::optional<SystemError> CopyHeldFile(const ReadOnlyFile& source,
                                        const std::filesystem::path& target) {
    // Shared with nobody until it is closed: nothing writes into the copy while it is made.
    const HANDLE copy = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (copy == INVALID_HANDLE_VALUE) return DescribeSystemError(GetLastError());
    const bool done = CopyAll(reinterpret_cast<HANDLE>(source.nativeHandle()), copy);
    const DWORD error = GetLastError();
    CloseHandle(copy);
    if (done) return std::nullopt;
    DeleteFileW(target.c_str());
    return DescribeSystemError(error);
}

}  // namespace Velmora::Platform
