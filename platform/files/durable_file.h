#pragma once

#include <filesystem>
#include <optional>

#include "platform/system/system_error.h"

namespace Velmora::Platform {

// What a power cut may not undo. A file that marks something as done must reach the disk before
// the mark, and the mark must never be found half written.

// Asks the system to put the file's data on the disk and waits until it is there (POSIX fsync,
// Windows FlushFileBuffers, which needs write access: a read-only file is left to the system
// there). Nothing when done; otherwise the system's reason. Any thread; blocks.
std::optional<SystemError> FlushFile(const std::filesystem::path& file);

// Makes the names created, renamed or removed in `folder` reach the disk (POSIX: fsync of the
// folder). Windows offers no flush of a folder to a standard user; NTFS journals names itself,
// so there it does nothing. Nothing when done; otherwise the system's reason. Any thread; blocks.
std::optional<SystemError> FlushFolder(const std::filesystem::path& folder);

}  // namespace Velmora::Platform
