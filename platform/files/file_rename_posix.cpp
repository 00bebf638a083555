/*
 * Wraps rename and unlink, turning errno into the system's reason.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files/file_rename.h"

namespace Velmora::Platform {

std::optional<SystemError> RenameFile(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    // Across volumes rename fails with EXDEV, which is returned as the reason.
    if (std::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
    return DescribeSystemError(static_cast<unsigned long>(errno));
}

std::optional<SystemError> RemoveFile(const std::filesystem::path& path) {
    // ENOENT counts as done, so removing a file twice succeeds both times.
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    return DescribeSystemError(static_cast<unsigned long>(errno));
}

}  // namespace Velmora::Platform
