#include <sys/stat.h>

#include <cerrno>

#include "platform/files/file_links.h"

namespace Velmora::Platform {

LinkCheck CheckForLink(const std::filesystem::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0) {
        return {S_ISLNK(status.st_mode) ? PathLink::link : PathLink::plain, {}};
    }
    if (errno == ENOENT) return {PathLink::missing, {}};
    return {PathLink::unknown, DescribeSystemError(static_cast<unsigned long>(errno))};
}

}  // namespace Velmora::Platform
