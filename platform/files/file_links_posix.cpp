/*
 * Looks at paths in two ways: CheckForLink uses lstat and judges the last part itself, while
 * ResolvedPath follows the links with realpath. A dangling link is therefore a link to the first
 * and a failure to the second.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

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

std::optional<std::filesystem::path> ResolvedPath(const std::filesystem::path& path,
                                                  SystemError& error) {
    // Given a null buffer, realpath allocates the result with malloc, so it must go back through
    // free.
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) {
        error = DescribeSystemError(static_cast<unsigned long>(errno));
        return std::nullopt;
    }
    return std::filesystem::path(resolved.get());
}

}  // namespace Velmora::Platform
