/*
 * Copies an already open file into a newly created one with a read and write loop, then flushes
 * it. Once the target exists, success and failure both pass through one place that closes the
 * copy, and on failure deletes it and reports the first error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/files/held_file_copy.h"

namespace Velmora::Platform {

namespace {

// Writes all of the file read from `from` to `to`, then flushes it; errno holds why when not.
bool CopyAll(int from, int to) {
    std::array<char, 64 * 1024> buffer{};
    off_t offset = 0;
    while (true) {
        const ssize_t got = pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        offset += got;
        // write may take fewer bytes than asked: with 65536 read and 40000 taken, the next round
        // writes the remaining 25536.
        for (ssize_t done = 0; done < got;) {
            const ssize_t written =
                write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return false;
            done += written;
        }
    }
    return fsync(to) == 0;
}

}  // namespace

std::optional<SystemError> CopyHeldFile(const ReadOnlyFile& source,
                                        const std::filesystem::path& target) {
    // O_EXCL fails when the name is taken, and the early return leaves what stands there
    // untouched.
    const int copy =
        open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (copy < 0) return DescribeSystemError(static_cast<unsigned long>(errno));
    bool done = CopyAll(static_cast<int>(source.nativeHandle()), copy);
    // Saved before close and unlink, which may overwrite errno.
    int error = errno;
    if (close(copy) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done) return std::nullopt;
    unlink(target.c_str());
    return DescribeSystemError(static_cast<unsigned long>(error));
}

}  // namespace Velmora::Platform
