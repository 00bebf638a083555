#include "updatemanager/src/install/UnpackPathGuard.h"

#include <algorithm>
#include <cctype>

namespace Velmora::UpdateManager {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool HasDriveLetter(const std::string& name) {
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

bool HasParentStep(const std::string& name) {
    std::size_t partStart = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsSeparator(name[i])) continue;
        if (name.compare(partStart, i - partStart, "..") == 0) return true;
        partStart = i + 1;
    }
    return false;
}

// The decompressor's path parser reads a leading "~" step as the home folder.
bool StartsAtHome(const std::string& name) {
    return name[0] == '~' && (name.size() == 1 || IsSeparator(name[1]));
}

bool IsWithin(const fs::path& path, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
           folder.end();
}

}  // namespace

bool IsPlainRelativeName(const std::string& entryName) {
    return !entryName.empty() && !IsSeparator(entryName[0]) && !StartsAtHome(entryName) &&
           !HasDriveLetter(entryName) && !HasParentStep(entryName);
}

bool FoldersStayInside(const fs::path& realDestination, const fs::path& folders) {
    fs::path current = realDestination;
    for (const fs::path& part : folders) {
        if (part.empty() || part == ".") continue;
        current /= part;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(current, error);
        if (status.type() == fs::file_type::not_found) return true;
        if (error) return false;
        if (fs::is_symlink(status)) {
            current = fs::canonical(current, error);
            if (error || !IsWithin(current, realDestination)) return false;
        }
        if (!fs::is_directory(current, error)) return false;
    }
    return true;
}

}  // namespace Velmora::UpdateManager
