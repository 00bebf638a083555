#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/files/record_file.h"
#include "platform/files/record_file_temporary.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

namespace {

SystemError LastError() { return DescribeSystemError(GetLastError()); }

// A link or any other reparse point, a folder or anything but a file on a disk is no record.
bool IsPlainDiskFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
           (information.dwFileAttributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

std::optional<SystemError> WriteAll(HANDLE file, const std::string& content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 30));
        DWORD step = 0;
        if (!WriteFile(file, content.data() + written, chunk, &step, nullptr) || step == 0) {
            return LastError();
        }
        written += step;
    }
    return std::nullopt;
}

// Renames the open file over `target` through its handle, so that nobody can take or change
// the file between the write and the rename.
std::optional<SystemError> RenameOpenFile(HANDLE file, const std::filesystem::path& target) {
    std::error_code error;
    const std::wstring name = std::filesystem::absolute(target, error).native();
    if (error) return DescribeErrorCode(error);
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* information = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    information->ReplaceIfExists = TRUE;
    information->RootDirectory = nullptr;
    information->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(information->FileName, name.data(), nameBytes);
    // A record another process has open for reading this moment cannot be replaced; readers
    // hold it for a moment only, so the rename is tried again for up to 2 s.
    for (int attempt = 0;; ++attempt) {
        if (SetFileInformationByHandle(file, FileRenameInfo, information,
                                       static_cast<DWORD>(buffer.size()))) {
            return std::nullopt;
        }
        const DWORD code = GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 100) {
            return DescribeSystemError(code);
        }
        Sleep(20);
    }
}

void DeleteOpenFile(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

RecordRead ReadRecordFile(const std::filesystem::path& file, std::size_t limit) {
    RecordRead result;
    // Writers renaming a new record over this one are not stopped by the read. Backup semantics
    // open a folder too, so that it is told apart as not a record rather than as a refusal.
    const HANDLE handle = CreateFileW(
        file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        result.error = DescribeSystemError(code);
        result.outcome = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                             ? RecordReadOutcome::missing
                             : RecordReadOutcome::failed;
        return result;
    }
    LARGE_INTEGER size{};
    if (!IsPlainDiskFile(handle)) {
        result.outcome = RecordReadOutcome::notRegular;
    } else if (!GetFileSizeEx(handle, &size)) {
        result.error = LastError();
    } else if (static_cast<unsigned long long>(size.QuadPart) > limit) {
        result.outcome = RecordReadOutcome::tooLarge;
    } else {
        // One byte more than the size tells a record that grew since its size was taken; it is
        // read on, up to one byte more than the limit, which tells one too large.
        result.text.resize(static_cast<std::size_t>(size.QuadPart) + 1);
        std::size_t got = 0;
        while (got < result.text.size()) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(result.text.size() - got, 1u << 30));
            DWORD step = 0;
            if (!ReadFile(handle, &result.text[got], chunk, &step, nullptr)) {
                result.error = LastError();
                break;
            }
            if (step == 0) break;
            got += step;
            if (got == result.text.size() && got <= limit) {
                result.text.resize(std::min(got * 2, limit + 1));
            }
        }
        result.text.resize(got);
        if (result.error.code == 0) {
            result.outcome = got > limit ? RecordReadOutcome::tooLarge : RecordReadOutcome::read;
        }
    }
    CloseHandle(handle);
    if (result.outcome != RecordReadOutcome::read) result.text.clear();
    return result;
}

std::optional<SystemError> WriteRecordFile(const std::filesystem::path& file,
                                           const std::string& content) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    SystemError creationFailure;
    // Shares nothing: no sweep and no other program opens it while it is written and renamed.
    for (int attempt = 0; attempt < 8 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        handle =
            CreateFileW(NewTemporaryNameFor(file).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        const DWORD code = GetLastError();
        creationFailure = DescribeSystemError(code);
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
    if (handle == INVALID_HANDLE_VALUE) return creationFailure;
    std::optional<SystemError> failure = WriteAll(handle, content);
    if (!failure && !FlushFileBuffers(handle)) failure = LastError();
    if (!failure) failure = RenameOpenFile(handle, file);
    if (failure) DeleteOpenFile(handle);
    CloseHandle(handle);
    // NTFS journals the names of a folder itself; a standard user cannot flush one.
    return failure;
}

void RemoveUnlessHeld(const std::filesystem::path& temporary) {
    // A live writer shares nothing, so this open fails while it holds the temporary.
    const HANDLE handle =
        CreateFileW(temporary.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    if (IsPlainDiskFile(handle)) DeleteOpenFile(handle);
    CloseHandle(handle);
}

}  // namespace Velmora::Platform
