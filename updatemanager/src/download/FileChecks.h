#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Velmora::UpdateManager {

// 32 lower-case hexadecimal digits; empty when the file does not exist.
std::string ComputeFileMd5(const std::filesystem::path& path);

// The file's size; 0 when it does not exist or its size cannot be read.
std::int64_t GetFileSizeOrZero(const std::filesystem::path& path);

// A path as log lines show it: in double quotes, with "&" before every "&" or quote inside.
std::string QuotedPath(const std::filesystem::path& path);

}  // namespace Velmora::UpdateManager
