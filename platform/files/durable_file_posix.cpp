/*
 * Opens a file or folder just to fsync it; both paths end in FlushAndClose, which owns the
 * descriptor.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/durable_file.h"

namespace Velmora::Platform {

namespace {

SystemError LastError() { return DescribeSystemError(static_cast<unsigned long>(errno)); }

// Flushes what `descriptor` refers to and closes it; the first failure counts.
std::optional<SystemError> FlushAndClose(int descriptor) {
    std::optional<SystemError> failure;
    if (fsync(descriptor) != 0) failure = LastError();
    // Closes even after a failed fsync, whose reason was saved before close could change errno.
    if (close(descriptor) != 0 && !failure) failure = LastError();
    return failure;
}

}  // namespace

std::optional<SystemError> FlushFile(const std::filesystem::path& file) {
    // O_NOFOLLOW makes a symbolic link as the last part fail instead of flushing its target.
    const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) return LastError();
    return FlushAndClose(descriptor);
}

std::optional<SystemError> FlushFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which means the current folder.
    const int descriptor =
        open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return LastError();
    return FlushAndClose(descriptor);
}

}  // namespace Velmora::Platform
