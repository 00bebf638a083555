/*
 * Gives long absolute paths the prefix that lifts the MAX_PATH limit; other paths pass unchanged.
 */
#include "platform/long_path_win.h"

#include "platform/windows_headers_win.h"

namespace Velmora::Platform {

std::wstring ExtendedLengthPath(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.size() < MAX_PATH || !path.is_absolute() || text.rfind(L"\\\\?\\", 0) == 0 ||
        text.rfind(L"\\\\.\\", 0) == 0) {
        return text;
    }
    // Windows does not normalise prefixed paths, so dots and forward slashes must go first.
    const std::wstring normal = path.lexically_normal().native();
    // \\server\share\f becomes \\?\UNC\server\share\f.
    if (normal.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + normal.substr(2);
    return L"\\\\?\\" + normal;
}

}  // namespace Velmora::Platform
