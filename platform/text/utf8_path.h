#pragma once

#include <filesystem>
#include <string>

namespace Velmora::Platform {

// The program carries paths in its strings as UTF-8; these turn them into file-system paths and
// back. Use them instead of path::string() and path(std::string): on Windows those go through a
// code page that is not UTF-8 (or throw), so a folder named "Zoë" or "张三" would become another
// name. On POSIX they are the plain conversions: the bytes stay as they are.
// Any thread; pure functions that never throw. On Windows a malformed UTF-8 sequence, or a lone
// UTF-16 surrogate in a path, becomes U+FFFD.
std::filesystem::path PathFromUtf8(const std::string& text);
std::string PathToUtf8(const std::filesystem::path& path);
// The same with "/" between the parts of the path, as archives and portable texts write it.
std::string GenericPathToUtf8(const std::filesystem::path& path);

}  // namespace Velmora::Platform
