#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/lock_file.h"

namespace Velmora::Platform {

namespace {

// Locks the open file, and keeps it only while the name still leads to it: another process may
// have taken it as abandoned and deleted it between the open and the lock.
std::intptr_t LockedWhileNamed(const std::filesystem::path& file, int descriptor) {
    struct stat opened {};
    struct stat named {};
    if (descriptor >= 0 && flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
        fstat(descriptor, &opened) == 0 && lstat(file.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
        return descriptor;
    }
    if (descriptor >= 0) close(descriptor);
    return -1;
}

}  // namespace

std::unique_ptr<LockFile> LockFile::CreateNew(const std::filesystem::path& file) {
    const int descriptor =
        open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    const std::intptr_t held = LockedWhileNamed(file, descriptor);
    if (held < 0) return nullptr;
    return std::unique_ptr<LockFile>(new LockFile(file, held));
}

std::unique_ptr<LockFile> LockFile::TakeAbandoned(const std::filesystem::path& file) {
    const int descriptor = open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    const std::intptr_t held = LockedWhileNamed(file, descriptor);
    if (held < 0) return nullptr;
    return std::unique_ptr<LockFile>(new LockFile(file, held));
}

LockFile::~LockFile() {
    // Deleted while still held, so nobody takes a file that is on its way out.
    unlink(file_.c_str());
    close(static_cast<int>(handle_));
}

}  // namespace Velmora::Platform
