/*
 * Rewrites a long absolute path by its text alone, without asking the file system: first it sets
 * aside paths to leave as they are, then handles shares, then drives.
 */
#include "platform/files/long_path_win.h"

#include <algorithm>

#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::wstring ExtendedLengthPath(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.size() < MAX_PATH || text.rfind(L"\\\\?\\", 0) == 0 ||
        text.rfind(L"\\\\.\\", 0) == 0) {
        return text;
    }
    // Both indexes exist, as text holds at least MAX_PATH characters by now.
    if (IsSeparator(text[0]) && IsSeparator(text[1])) {
        // A share, \\server\share\...: its name and the rest are resolved as one relative path.
        std::wstring share = std::filesystem::path(text.substr(2)).lexically_normal().native();
        std::replace(share.begin(), share.end(), L'/', L'\\');
        return L"\\\\?\\UNC\\" + share;
    }
    // C:name, relative to the drive's current folder, fails this test and comes back unchanged.
    const bool drive = text.size() > 2 && text[1] == L':' && IsSeparator(text[2]);
    if (!drive) return text;
    return L"\\\\?\\" + path.lexically_normal().native();
}

}  // namespace Velmora::Platform
