#pragma once

#include <filesystem>
#include <string>

namespace Velmora::UpdateManager {

// Checks that keep an archive's entries inside the folder they are unpacked into.
// realDestination is that folder with every symbolic link resolved (std::filesystem::canonical).

// Whether an entry name is a plain relative path: not empty, no leading separator or "~" step,
// no drive letter and no ".." step. Both '/' and '\\' count as separators, since either may be one
// wherever the archive is unpacked.
bool IsPlainRelativeName(const std::string& entryName);

// Whether every folder of `folders` (relative to realDestination) that already exists is a
// folder inside realDestination once symbolic links are followed. The first missing one ends the
// check: what the unpacker creates from there on is plain folders.
bool FoldersStayInside(const std::filesystem::path& realDestination,
                       const std::filesystem::path& folders);

}  // namespace Velmora::UpdateManager
