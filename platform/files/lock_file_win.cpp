#include "platform/files/lock_file.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

namespace {

// Shares nothing, so a second open fails with a sharing violation while this one lives; the
// system deletes the file when the last handle closes, also for a process that was killed.
std::intptr_t Open(const std::filesystem::path& file, DWORD disposition) {
    const HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace

std::unique_ptr<LockFile> LockFile::CreateNew(const std::filesystem::path& file) {
    const std::intptr_t handle = Open(file, CREATE_NEW);
    if (handle == -1) return nullptr;
    return std::unique_ptr<LockFile>(new LockFile(file, handle));
}

std::unique_ptr<LockFile> LockFile::TakeAbandoned(const std::filesystem::path& file) {
    const std::intptr_t handle = Open(file, OPEN_EXISTING);
    if (handle == -1) return nullptr;
    return std::unique_ptr<LockFile>(new LockFile(file, handle));
}

LockFile::~LockFile() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

}  // namespace Velmora::Platform
