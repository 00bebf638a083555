#pragma once

#include <filesystem>
#include <optional>

#include "platform/system_error.h"

namespace Velmora::Platform {

// Creates the folder `path`, whose parent must exist, so that only the current user can enter
// it from its first moment on: no time passes in which others could enter it or put a file in.
// POSIX: mode 0700, whatever the umask. Windows: a protected DACL (nothing inherited from the
// parent) of one entry granting the process token's user full control, inherited by everything
// created inside. Nothing when it was created; otherwise the system's reason: something already
// standing at `path` (a folder, a file, a link) is never taken over and tells by
// IsAlreadyExisting. Any thread; blocks.
std::optional<SystemError> CreatePrivateFolder(const std::filesystem::path& path);

// Whether the error says that something already stands at the path.
bool IsAlreadyExisting(const SystemError& error);

// Removes the folder and everything in it; links and other reparse points inside are removed,
// never followed. Nothing when it is gone (or was never there); otherwise the system's reason
// for the first entry that would not go (a file another program holds tells by
// IsHeldByAnotherProgram), and the rest may still be there. Any thread; blocks.
std::optional<SystemError> RemoveFolderTree(const std::filesystem::path& path);

}  // namespace Velmora::Platform
