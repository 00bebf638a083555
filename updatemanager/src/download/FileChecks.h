#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/system/system_error.h"
#include "updatemanager/src/download/Digest.h"

namespace Velmora::UpdateManager {

// A file's digest in lower-case hexadecimal, or, when the file cannot be read whole (missing,
// held by another program, a read error), the system's reason and no digest.
struct FileDigest {
    std::string hex;
    std::optional<Platform::SystemError> failure;
};
FileDigest ComputeFileDigest(const std::filesystem::path& path, DigestAlgorithm algorithm);

// 32 lower-case hexadecimal digits; empty when the file cannot be read whole.
std::string ComputeFileMd5(const std::filesystem::path& path);

// Feeds the file's first bytes to digest; false when the file holds fewer or cannot be read.
bool HashFilePrefix(const std::filesystem::path& path, std::int64_t bytes, Digest& digest);

// The file's size; 0 when it does not exist or its size cannot be read.
std::int64_t GetFileSizeOrZero(const std::filesystem::path& path);

// A path as log lines show it: in double quotes, with "&" before every "&" or quote inside.
std::string QuotedPath(const std::filesystem::path& path);

}  // namespace Velmora::UpdateManager
