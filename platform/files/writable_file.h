#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/system/system_error.h"

namespace Velmora::Platform {

// What opening does to a file that is already there. A missing file is created either way.
enum class ExistingContent { kept, discarded };

// A file of ours opened for writing: created when missing, never reached through a link
// (POSIX: a symbolic link; Windows: any reparse point) and only when it is a regular file on a
// disk, not a FIFO, socket, device or folder. So a name that someone replaced with a link writes
// nothing outside, and a FIFO never makes the opening wait. Content is discarded only once the
// file was found to be a regular one. Others may read and write it while it is open, as with the
// C library's streams. Every failure comes back with the system's reason, which tells a file
// held by another program (IsHeldByAnotherProgram) from a full disk or a refusal. Any thread may
// make one and write it; writing blocks. Writes go straight to the system: a caller that writes
// small pieces buffers them itself.
class WritableFile {
public:
    WritableFile(const std::filesystem::path& file, ExistingContent existing);
    ~WritableFile();
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;

    bool isOpen() const { return handle_ != -1; }
    // Why the file could not be opened: the system's reason, or code 0 with this program's own
    // when the name is a link or not a regular file.
    const SystemError& openError() const { return openError_; }
    // The size once opened (0 when its content was discarded or it could not be opened).
    std::uint64_t size() const { return size_; }

    // Writes all `size` bytes at `offset`, leaving no position behind. Nothing when they are all
    // written; otherwise the system's reason ("No space left on device"), and some of them may be
    // in the file.
    std::optional<SystemError> WriteAt(std::uint64_t offset, const char* data, std::size_t size);

    // Closes the file; a failure the system only reports on closing comes back here. Nothing
    // when it was closed without one, or was not open.
    std::optional<SystemError> Close();

private:
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
    SystemError openError_;
};

}  // namespace Velmora::Platform
