#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

// Creates or empties `file`, writes `content` into it and flushes it as FlushFile does. Nothing
// when done; otherwise the system's reason (the file may then hold part of the content). Any
// thread; blocks.
std::optional<SystemError> WriteFileAndFlush(const std::filesystem::path& file,
                                             const std::string& content);

// Replaces `file` with `content` so that a reader, even after a crash or a power cut, finds the
// old content or the new one whole, never a mix: written to `file` + ".new", flushed, renamed
// over `file`, then the folder flushed. Nothing when done; otherwise the system's reason (the
// old file is then untouched). Any thread; blocks.
std::optional<SystemError> WriteFileDurably(const std::filesystem::path& file,
                                            const std::string& content);

}  // namespace Velmora::Platform
