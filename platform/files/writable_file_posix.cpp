#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/writable_file.h"

namespace Velmora::Platform {

namespace {

SystemError LastError() { return DescribeSystemError(static_cast<unsigned long>(errno)); }

// O_NOFOLLOW reports a link at the name as a loop, which reads like something else.
SystemError WhyNotOpened(const std::filesystem::path& file) {
    const SystemError failure = LastError();
    struct stat status {};
    if (failure.code == ELOOP && lstat(file.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        return {0, "a symbolic link, which is not followed"};
    }
    return failure;
}

}  // namespace

WritableFile::WritableFile(const std::filesystem::path& file, ExistingContent existing) {
    // Read and write, as a FIFO then opens at once, without a reader, and is found out below;
    // O_NONBLOCK keeps a device from waiting and changes nothing for a regular file. O_TRUNC is
    // left out: content goes only once the file is known to be a regular one.
    const int descriptor =
        open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (descriptor < 0) {
        openError_ = WhyNotOpened(file);
        return;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        openError_ = LastError();
    } else if (!S_ISREG(status.st_mode)) {
        openError_ = {0, "not a regular file"};
    } else if (existing == ExistingContent::discarded && status.st_size != 0 &&
               ftruncate(descriptor, 0) != 0) {
        openError_ = LastError();
    } else {
        handle_ = descriptor;
        size_ = existing == ExistingContent::kept ? static_cast<std::uint64_t>(status.st_size) : 0;
        return;
    }
    close(descriptor);
}

WritableFile::~WritableFile() { Close(); }

std::optional<SystemError> WritableFile::WriteAt(std::uint64_t offset, const char* data,
                                                 std::size_t size) {
    while (size > 0) {
        const ssize_t step =
            pwrite(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
        if (step < 0 && errno == EINTR) continue;
        if (step < 0) return LastError();
        // A regular file takes at least a byte or says why not; this only guards the loop.
        if (step == 0) return SystemError{0, "the system wrote nothing"};
        data += step;
        size -= static_cast<std::size_t>(step);
        offset += static_cast<std::uint64_t>(step);
    }
    return std::nullopt;
}

std::optional<SystemError> WritableFile::Close() {
    if (handle_ == -1) return std::nullopt;
    const int descriptor = static_cast<int>(handle_);
    handle_ = -1;
    // The descriptor is gone even when close fails; trying again could close another one.
    if (close(descriptor) != 0) return LastError();
    return std::nullopt;
}

}  // namespace Velmora::Platform
