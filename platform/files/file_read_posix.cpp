/*
 * Reads a regular file block by block through one reused buffer, so the bytes given to `consume`
 * are valid only during that call.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/file_read.h"

namespace Velmora::Platform {

std::optional<SystemError> ReadFileInBlocks(
    const std::filesystem::path& path,
    const std::function<bool(const char* data, std::size_t size)>& consume) {
    // Without O_NONBLOCK opening a FIFO would wait for a writer; the type is checked right after.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file == -1) return DescribeSystemError(static_cast<unsigned long>(errno));
    struct stat status {};
    // Checking the open descriptor rather than the path means the file checked is the file read.
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(file);
        return SystemError{0, "not a regular file"};
    }
    std::vector<char> block(256 * 1024);
    std::optional<SystemError> failure;
    while (true) {
        const ssize_t got = read(file, block.data(), block.size());
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (got == -1 && errno == EINTR) continue;
        if (got == -1) failure = DescribeSystemError(static_cast<unsigned long>(errno));
        // Neither the end (0) nor an error (-1) reaches `consume`; its own false stops the loop
        // without counting as a failure.
        if (got <= 0 || !consume(block.data(), static_cast<std::size_t>(got))) break;
    }
    close(file);
    return failure;
}

}  // namespace Velmora::Platform
