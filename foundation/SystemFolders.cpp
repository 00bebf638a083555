/*
 * Maps a kind number to a path in two steps: FindFolder asks the platform layer and answers with
 * an optional, and GetSystemFolder turns that into a bool and a UTF-8 string. Nothing is cached
 * here, so a repeated call asks the platform layer again.
 */
#include "foundation/SystemFolders.h"

#include "platform/system/known_folders.h"
#include "platform/text/utf8_path.h"

namespace Velmora {

namespace {

std::optional<std::filesystem::path> FindFolder(int kind) {
    using Platform::KnownFolderKind;
    switch (kind) {
        case ProgramData:
            return Platform::KnownFolder(KnownFolderKind::ProgramData);
        case ProgramFilesX86:
            return Platform::KnownFolder(KnownFolderKind::ProgramFilesX86);
        case ProgramFilesX64:
            return Platform::KnownFolder(KnownFolderKind::ProgramFilesX64);
        case Desktop:
            return Platform::KnownFolder(KnownFolderKind::Desktop);
        case Downloads:
            return Platform::KnownFolder(KnownFolderKind::Downloads);
        case UserProfile:
            return Platform::KnownFolder(KnownFolderKind::UserProfile);
        case SystemDriveRoot:
            return Platform::SystemDriveRoot();
        case Documents:
            return Platform::KnownFolder(KnownFolderKind::Documents);
        // The kind arrives as a plain int, so a number outside SystemFolder, such as 8, can get
        // here; it ends as false in GetSystemFolder.
        default:
            return std::nullopt;
    }
}

}  // namespace

bool GetSystemFolder(int kind, std::string& path) {
    const std::optional<std::filesystem::path> folder = FindFolder(kind);
    if (!folder) return false;
    path = Platform::PathToUtf8(*folder);
    return true;
}

}  // namespace Velmora
