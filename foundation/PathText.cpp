/*
 * Takes paths apart purely as text, without touching the disk, so the paths need not exist.
 */
#include "foundation/PathText.h"

#include <filesystem>

namespace Velmora {

namespace {

// The preferred separator is a wide character on Windows, hence the cast.
constexpr char nativeSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
constexpr const char* separators = "/\\";

}  // namespace

std::string RemoveTrailingSeparators(const std::string& path) {
    const std::size_t last = path.find_last_not_of(separators);
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string GetParentFolder(const std::string& path) {
    // Without this step the last separator of "D:/a/b/" would be the one at its end, and the
    // result would still name b.
    std::string folder = RemoveTrailingSeparators(path);
    for (char& c : folder) {
        if (c == '/' || c == '\\') c = nativeSeparator;
    }
    const std::size_t separator = folder.rfind(nativeSeparator);
    return separator == std::string::npos ? std::string() : folder.substr(0, separator);
}

std::string GetFileName(const std::string& path) {
    const std::size_t separator = path.find_last_of(separators);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string RemoveExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t separator = name.find_last_of(separators);
    // A dot before the last separator belongs to a folder: "v1.2/setup" stays whole, while
    // "v1.2/setup.exe" loses ".exe".
    if (dot != std::string::npos && (separator == std::string::npos || separator < dot)) {
        return name.substr(0, dot);
    }
    return name;
}

}  // namespace Velmora
