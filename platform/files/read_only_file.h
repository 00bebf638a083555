#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/system/system_error.h"

namespace Velmora::Platform {

// A file opened once for reading, so that everything read from it later comes from the file that
// was opened, whatever takes its name afterwards. On Windows it is shared for reading only: while
// it is open nobody can write, rename or delete it. On POSIX it can be, but it is no longer read
// by name. Opening never waits (a FIFO without a writer is opened and then found not regular).
// Any thread may make one and read it; it blocks while it reads.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& file);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool isOpen() const { return handle_ != -1; }
    // A regular file on a disk: not a folder, FIFO, socket or device. Its size is known then.
    bool isRegular() const { return regular_; }
    // The size when it was opened; 0 unless regular.
    std::uint64_t size() const { return size_; }

    // Reads up to `size` bytes at `offset` into `buffer`, leaving no position behind: how many
    // were read, 0 at the end of the file, -1 on an error, whose reason readError() keeps when it
    // is the first.
    std::int64_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) const;

    // Why the file could not be opened (code 0 when it was).
    const SystemError& openError() const { return openError_; }
    // Why the first failed read failed (code 0 while none has); a range another program has
    // locked reads as held by it (IsHeldByAnotherProgram).
    const SystemError& readError() const { return readError_; }

    // The open file as the system knows it (a descriptor on POSIX, a handle on Windows), for
    // the platform layer's own calls; -1 when it could not be opened.
    std::intptr_t nativeHandle() const { return handle_; }

private:
    std::filesystem::path path_;
    std::intptr_t handle_ = -1;
    bool regular_ = false;
    std::uint64_t size_ = 0;
    SystemError openError_;
    mutable SystemError readError_;
};

}  // namespace Velmora::Platform
