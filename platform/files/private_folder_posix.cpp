#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/private_folder.h"

namespace Velmora::Platform {

std::optional<SystemError> CreatePrivateFolder(const std::filesystem::path& path) {
    // The umask can only take bits away from 0700, so the folder is never open to others; the
    // mode is then set exactly, on the folder just made rather than on whatever has its name.
    if (mkdir(path.c_str(), 0700) != 0)
        return DescribeSystemError(static_cast<unsigned long>(errno));
    const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool exact = folder >= 0 && fchmod(folder, 0700) == 0;
    const int error = errno;
    if (folder >= 0) close(folder);
    if (exact) return std::nullopt;
    rmdir(path.c_str());
    return DescribeSystemError(static_cast<unsigned long>(error));
}

std::optional<SystemError> AdoptFolderPermissions(const std::filesystem::path&) {
    return std::nullopt;
}

bool IsAlreadyExisting(const SystemError& error) { return error.code == EEXIST; }

std::optional<SystemError> RemoveFolderTree(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (!error) return std::nullopt;
    return DescribeErrorCode(error);
}

}  // namespace Velmora::Platform
