#pragma once

#include <filesystem>
#include <string>

namespace Velmora::UpdateManager {

constexpr char nativeSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

// Paths in definition files may use either separator, "/" or "\"; both become the native one.
std::string WithNativeSeparators(const std::string& path);

}  // namespace Velmora::UpdateManager
