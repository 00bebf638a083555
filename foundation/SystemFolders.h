#pragma once

#include <string>

namespace Velmora {

// Kinds of folder that GetSystemFolder finds; the values are part of its interface.
enum SystemFolder : int {
    ProgramData = 0,
    ProgramFilesX86 = 1,
    ProgramFilesX64 = 2,
    Desktop = 3,
    Downloads = 4,
    UserProfile = 5,
    SystemDriveRoot = 6,
    Documents = 7,
};

// On true, path holds the folder: without a trailing separator, except SystemDriveRoot, which
// always ends in one. On false (unknown kind, folder not found) path is unchanged.
bool GetSystemFolder(int kind, std::string& path);

}  // namespace Velmora
