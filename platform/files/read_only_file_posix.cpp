/*
 * Keeps one descriptor from construction to destruction and reads through it with pread, so
 * concurrent reads share no file position.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/read_only_file.h"

namespace Velmora::Platform {

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& file) : path_(file) {
    // Without O_NONBLOCK opening a FIFO would wait for a writer; the type is checked right after.
    const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        openError_ = DescribeSystemError(static_cast<unsigned long>(errno));
        return;
    }
    handle_ = descriptor;
    struct stat status {};
    // Anything else stays open with regular_ false and size_ 0, which callers can tell from a
    // failed open.
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        regular_ = true;
        size_ = static_cast<std::uint64_t>(status.st_size);
    }
}

ReadOnlyFile::~ReadOnlyFile() {
    if (handle_ != -1) close(static_cast<int>(handle_));
}

std::int64_t ReadOnlyFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) const {
    ssize_t got = 0;
    do {
        // Retried when a signal interrupts it before data arrives; a short count is returned as it
        // is.
        got = pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    // Later failures still return -1 but leave the first reason in place.
    if (got < 0 && readError_.code == 0) {
        readError_ = DescribeSystemError(static_cast<unsigned long>(errno));
    }
    return got;
}

}  // namespace Velmora::Platform
