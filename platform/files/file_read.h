#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/system/system_error.h"

namespace Velmora::Platform {

// Hands the file's bytes to `consume` in order, a block at a time, until its end or until
// `consume` returns false. Nothing when that went well; otherwise the system's reason, which
// tells a file held by another program (IsHeldByAnotherProgram) from a missing or unreadable
// one. Only a regular file is read: a FIFO, a device or a folder is refused (code 0) without
// waiting on it. The file is opened as the C library opens it, letting others read and write it
// meanwhile. Any thread; blocks.
std::optional<SystemError> ReadFileInBlocks(
    const std::filesystem::path& path,
    const std::function<bool(const char* data, std::size_t size)>& consume);

}  // namespace Velmora::Platform
