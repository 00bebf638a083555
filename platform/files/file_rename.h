#pragma once

#include <filesystem>
#include <optional>

#include "platform/system/system_error.h"

namespace Velmora::Platform {

// Gives a file a new name on the same volume in one step, replacing a file that already has that
// name (never a folder); no copy is ever made. Nothing when it is done; otherwise the system's
// reason, which tells a file held by another program (IsHeldByAnotherProgram) from the rest.
// Any thread; blocks.
std::optional<SystemError> RenameFile(const std::filesystem::path& from,
                                      const std::filesystem::path& to);

// Removes a file (never a folder). Nothing once it is gone, also when it was not there;
// otherwise the system's reason, as above. Any thread; blocks.
std::optional<SystemError> RemoveFile(const std::filesystem::path& path);

}  // namespace Velmora::Platform
