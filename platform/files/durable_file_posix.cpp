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
    if (close(descriptor) != 0 && !failure) failure = LastError();
    return failure;
}

}  // namespace

std::optional<SystemError> FlushFile(const std::filesystem::path& file) {
    const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) return LastError();
    return FlushAndClose(descriptor);
}

std::optional<SystemError> FlushFolder(const std::filesystem::path& folder) {
    const int descriptor =
        open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return LastError();
    return FlushAndClose(descriptor);
}

std::optional<SystemError> WriteFileAndFlush(const std::filesystem::path& file,
                                             const std::string& content) {
    const int descriptor =
        open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor < 0) return LastError();
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t step = write(descriptor, content.data() + written, content.size() - written);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) {
            const SystemError failure = LastError();
            close(descriptor);
            return failure;
        }
        written += static_cast<std::size_t>(step);
    }
    return FlushAndClose(descriptor);
}

}  // namespace Velmora::Platform
