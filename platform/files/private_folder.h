#pragma once

#include <filesystem>
#include <optional>

#include "platform/system/system_error.h"

namespace Velmora::Platform {

// Creates the folder `path`, whose parent must exist, so that only the current user can enter
// it from its first moment on: no time passes in which others could enter it or put a file in.
// POSIX: mode 0700, whatever the umask. Windows: a protected DACL (nothing inherited from the
// parent) granting the process token's user full control, and the administrators group reading
// and running only (an installer's elevation may be approved with another, administrator's,
// account), both inherited by everything created inside. Nothing when it was created; otherwise the
// system's reason: something already standing at `path` (a folder, a file, a link) is never taken
// over and tells by IsAlreadyExisting. Any thread; blocks.
std::optional<SystemError> CreatePrivateFolder(const std::filesystem::path& path);

// Makes a file moved out of a private folder take the permissions of the folder it stands in
// now, as a file made there would. On Windows a moved file keeps the entries it inherited where
// it was made (the private folder's, for its user alone), which in an install folder shared by
// several users would lock the others out of the product. On POSIX a file's mode does not come
// from its folder: nothing to do. Nothing when done; otherwise the system's reason. Any thread;
// blocks.
std::optional<SystemError> AdoptFolderPermissions(const std::filesystem::path& moved);

// Whether the error says that something already stands at the path.
bool IsAlreadyExisting(const SystemError& error);

// Removes the folder and everything in it; links and other reparse points inside are removed,
// never followed. Nothing when it is gone (or was never there); otherwise the system's reason
// for the first entry that would not go (a file another program holds tells by
// IsHeldByAnotherProgram), and the rest may still be there. Any thread; blocks.
std::optional<SystemError> RemoveFolderTree(const std::filesystem::path& path);

}  // namespace Velmora::Platform
