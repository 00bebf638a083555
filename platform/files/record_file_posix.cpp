#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/durable_file.h"
#include "platform/files/record_file.h"
#include "platform/files/record_file_temporary.h"

namespace Velmora::Platform {

namespace {

SystemError LastError() { return DescribeSystemError(static_cast<unsigned long>(errno)); }

// Opened without following a link at the name and without waiting on a FIFO or a device.
constexpr int openFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` still names the file open as `descriptor`.
bool StillNamed(int descriptor, const std::filesystem::path& path) {
    struct stat opened {};
    struct stat named {};
    return fstat(descriptor, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
           SameFile(opened, named);
}

std::optional<SystemError> WriteAll(int descriptor, const std::string& content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t step = write(descriptor, content.data() + written, content.size() - written);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return LastError();
        written += static_cast<std::size_t>(step);
    }
    return std::nullopt;
}

// Creates a temporary beside `file` where nothing stood and holds it (flock). A sweep holds a
// file before it removes it, so a temporary a sweep took between the creation and the hold is
// found unnamed and another name drawn.
int CreateHeldTemporary(const std::filesystem::path& file, std::filesystem::path& temporary,
                        SystemError& failure) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = NewTemporaryNameFor(file);
        const int descriptor =
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | openFlags, 0666);
        if (descriptor < 0) {
            const bool taken = errno == EEXIST;
            failure = LastError();
            if (taken) continue;
            return -1;
        }
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0 && StillNamed(descriptor, temporary)) {
            return descriptor;
        }
        failure = {0, "the temporary " + temporary.string() + " was taken by another process"};
        close(descriptor);
    }
    return -1;
}

}  // namespace

RecordRead ReadRecordFile(const std::filesystem::path& file, std::size_t limit) {
    RecordRead result;
    const int descriptor = open(file.c_str(), O_RDONLY | openFlags);
    if (descriptor < 0) {
        // O_NOFOLLOW refuses a link at the name with ELOOP.
        if (errno == ELOOP) {
            result.outcome = RecordReadOutcome::notRegular;
            return result;
        }
        result.outcome = errno == ENOENT ? RecordReadOutcome::missing : RecordReadOutcome::failed;
        result.error = LastError();
        return result;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        result.error = LastError();
    } else if (!S_ISREG(status.st_mode)) {
        result.outcome = RecordReadOutcome::notRegular;
    } else if (static_cast<std::uintmax_t>(status.st_size) > limit) {
        result.outcome = RecordReadOutcome::tooLarge;
    } else {
        // One byte more than the size tells a record that grew since the fstat; it is read on,
        // up to one byte more than the limit, which tells one too large.
        result.text.resize(static_cast<std::size_t>(status.st_size) + 1);
        std::size_t got = 0;
        while (got < result.text.size()) {
            const ssize_t step = read(descriptor, &result.text[got], result.text.size() - got);
            if (step < 0 && errno == EINTR) continue;
            if (step < 0) result.error = LastError();
            if (step <= 0) break;
            got += static_cast<std::size_t>(step);
            if (got == result.text.size() && got <= limit) {
                result.text.resize(std::min(got * 2, limit + 1));
            }
        }
        result.text.resize(got);
        if (result.error.code == 0) {
            result.outcome = got > limit ? RecordReadOutcome::tooLarge : RecordReadOutcome::read;
        }
    }
    close(descriptor);
    if (result.outcome != RecordReadOutcome::read) result.text.clear();
    return result;
}

std::optional<SystemError> WriteRecordFile(const std::filesystem::path& file,
                                           const std::string& content) {
    std::filesystem::path temporary;
    SystemError creationFailure;
    const int descriptor = CreateHeldTemporary(file, temporary, creationFailure);
    if (descriptor < 0) return creationFailure;
    std::optional<SystemError> failure = WriteAll(descriptor, content);
    if (!failure && fsync(descriptor) != 0) failure = LastError();
    if (!failure && rename(temporary.c_str(), file.c_str()) != 0) failure = LastError();
    // Removed while still held, so that no sweep meets it half gone.
    if (failure) unlink(temporary.c_str());
    close(descriptor);
    if (failure) return failure;
    return FlushFolder(file.parent_path());
}

void RemoveUnlessHeld(const std::filesystem::path& temporary) {
    const int descriptor = open(temporary.c_str(), O_RDONLY | openFlags);
    if (descriptor < 0) return;
    struct stat status {};
    // Held while removed, and removed only while the name still leads to what was held.
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        flock(descriptor, LOCK_EX | LOCK_NB) == 0 && StillNamed(descriptor, temporary)) {
        unlink(temporary.c_str());
    }
    close(descriptor);
}

}  // namespace Velmora::Platform
