#include <string>
#include <vector>

#include "platform/system/known_folders.h"
#include "platform/system/windows_headers_win.h"

// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

namespace Velmora::Platform {

namespace {

const KNOWNFOLDERID& FolderId(KnownFolderKind kind) {
    switch (kind) {
        case KnownFolderKind::ProgramData:
            return FOLDERID_ProgramData;
        case KnownFolderKind::ProgramFilesX86:
            return FOLDERID_ProgramFilesX86;
        case KnownFolderKind::ProgramFilesX64:
            return FOLDERID_ProgramFilesX64;
        case KnownFolderKind::Desktop:
            return FOLDERID_Desktop;
        case KnownFolderKind::Downloads:
            return FOLDERID_Downloads;
        case KnownFolderKind::UserProfile:
            return FOLDERID_Profile;
        case KnownFolderKind::LocalAppData:
        case KnownFolderKind::LocalState:
            return FOLDERID_LocalAppData;
        case KnownFolderKind::Documents:
            break;
    }
    return FOLDERID_Documents;
}

}  // namespace

std::optional<std::filesystem::path> KnownFolder(KnownFolderKind kind) {
    PWSTR folder = nullptr;
    // Without KF_FLAG_DONT_VERIFY the shell names a folder only once it exists.
    const HRESULT result =
        SHGetKnownFolderPath(FolderId(kind), KF_FLAG_DONT_VERIFY, nullptr, &folder);
    // The shell allocates the text even for some failures; it is freed in every case.
    std::wstring text = SUCCEEDED(result) && folder != nullptr ? folder : L"";
    CoTaskMemFree(folder);
    if (text.empty()) return std::nullopt;
    // A drive's root ("D:\") keeps its separator; it would name another folder without it.
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return std::filesystem::path(text);
}

std::optional<std::filesystem::path> SystemDriveRoot() {
    std::vector<wchar_t> drive(MAX_PATH);
    const DWORD length =
        GetEnvironmentVariableW(L"SystemDrive", drive.data(), static_cast<DWORD>(drive.size()));
    // 0 is missing or empty; a length beyond the buffer is no drive name.
    if (length == 0 || length >= drive.size()) return std::nullopt;
    return std::filesystem::path(std::wstring(drive.data(), length) + L"\\");
}

}  // namespace Velmora::Platform
