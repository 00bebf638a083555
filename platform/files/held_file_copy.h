#pragma once

#include <filesystem>
#include <optional>

#include "platform/files/read_only_file.h"
#include "platform/system/system_error.h"

namespace Velmora::Platform {

// Copies all of the file that `source` holds open, read through that hold (for a signed file its
// content and the signature that follows it, so the copy verifies as the original did), into a
// new file at `target`, where nothing may stand yet. The copy is flushed to the disk before this
// returns; on POSIX its mode is 0700. Nothing when done; otherwise the system's reason, and nothing
// is left at `target`. Any thread; blocks while it copies.
std::optional<SystemError> CopyHeldFile(const ReadOnlyFile& source,
                                        const std::filesystem::path& target);

}  // namespace Velmora::Platform
