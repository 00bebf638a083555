#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Velmora::UpdateManager {

// Checks that keep an archive's entries inside the folder they are unpacked into.

// Whether an entry name is a plain relative path: not empty, no leading separator or "~" step,
// no drive letter and no ".." step. Both '/' and '\\' count as separators, since either may be one
// wherever the archive is unpacked.
bool IsPlainRelativeName(const std::string& entryName);

// Why nothing may be put at `relative` below `destination`, for a log line; nothing when the way
// is clear. It is blocked by any part of `relative` that exists and is a link or reparse point
// (folders on the way and the entry's own place: a write there could land anywhere, and links
// are never written through, whether they lead inside or out), that exists and is not a folder
// where the way goes on, or whose check fails. The first missing part ends the check: from there
// on the unpacker creates plain folders. `destination` itself and the folders above it are not
// checked, so a product installed under a linked folder is updated as any other.
std::optional<std::string> BlockedWay(const std::filesystem::path& destination,
                                      const std::filesystem::path& relative);

}  // namespace Velmora::UpdateManager
