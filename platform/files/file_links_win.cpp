#include "platform/files/file_links.h"
#include "platform/files/long_path_win.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

LinkCheck CheckForLink(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(ExtendedLengthPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return {(attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? PathLink::link : PathLink::plain,
                {}};
    }
    const DWORD code = GetLastError();
    // A missing folder on the way says "path not found"; both mean nothing is there.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return {PathLink::missing, {}};
    }
    return {PathLink::unknown, DescribeSystemError(code)};
}

}  // namespace Velmora::Platform
