#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "updatemanager/src/download/Digest.h"

namespace Velmora::UpdateManager {

// The file's digest in lower-case hexadecimal; empty when the file does not exist. A read error
// ends the digest where it happened.
std::string ComputeFileDigest(const std::filesystem::path& path, DigestAlgorithm algorithm);

// 32 lower-case hexadecimal digits; empty when the file does not exist.
std::string ComputeFileMd5(const std::filesystem::path& path);

// Feeds the file's first bytes to digest; false when the file holds fewer or cannot be read.
bool HashFilePrefix(const std::filesystem::path& path, std::int64_t bytes, Digest& digest);

// Bytes that the functions above have read, since the program started: it tells a test whether
// a download was verified from the bytes it received or by reading its file.
std::int64_t BytesHashedFromFiles();

// The file's size; 0 when it does not exist or its size cannot be read.
std::int64_t GetFileSizeOrZero(const std::filesystem::path& path);

// A path as log lines show it: in double quotes, with "&" before every "&" or quote inside.
std::string QuotedPath(const std::filesystem::path& path);

}  // namespace Velmora::UpdateManager
