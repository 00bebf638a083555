#pragma once

#include <filesystem>
#include <string>

namespace Velmora::Platform {

// The form of a path that Windows takes at any length: "\\?\C:\..." for a drive,
// "\\?\UNC\server\share\..." for a share. It is for the calls that the program's long-path
// awareness does not reach (starting a process: its program's name is held to MAX_PATH
// otherwise). As that form takes every character literally, "/" becomes "\" and "." and ".."
// steps are resolved first. A path shorter than MAX_PATH, one that is not absolute (no drive and
// root, no share) and one already in a "\\?\" or "\\.\" form comes back unchanged. Any thread; a
// pure function.
std::wstring ExtendedLengthPath(const std::filesystem::path& path);

}  // namespace Velmora::Platform
