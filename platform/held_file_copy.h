#pragma once

#include <filesystem>
#include <optional>

#include "platform/code_signature.h"
#include "platform/system_error.h"

namespace Velmora::Platform {

// Copies all of the verified file that `source` holds open, read through that hold (its signed
// content and whatever signature follows it, so the copy verifies as the original did), into a
// new file at `target`, where nothing may stand yet. The copy is flushed to the disk before this
// returns; on POSIX its mode is 0700. Nothing when done; otherwise the system's reason (code 0:
// `source` is not verified) and nothing is left at `target`. Any thread; blocks while it copies.
std::optional<SystemError> CopyHeldFile(const SignedFile& source,
                                        const std::filesystem::path& target);

}  // namespace Velmora::Platform
