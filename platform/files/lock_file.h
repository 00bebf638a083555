#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

namespace Velmora::Platform {

// A file whose being held marks something as in use by a live process: the hold ends when the
// object goes or when the process ends, however it ends (killed included), and no other process
// can take it meanwhile. POSIX: an exclusive flock; Windows: a handle that shares nothing.
// Dropping the object deletes the file.
class LockFile {
public:
    // Creates `file` where nothing stands and holds it; null when something stands there or it
    // cannot be made. Any thread; never blocks on another holder.
    static std::unique_ptr<LockFile> CreateNew(const std::filesystem::path& file);

    // Holds `file`, which a process left that has ended; null when a live process holds it, or
    // the file is gone or cannot be opened. Any thread; never blocks on another holder.
    static std::unique_ptr<LockFile> TakeAbandoned(const std::filesystem::path& file);

    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

private:
    LockFile(std::filesystem::path file, std::intptr_t handle)
        : file_(std::move(file)), handle_(handle) {}

    std::filesystem::path file_;
    std::intptr_t handle_;
};

}  // namespace Velmora::Platform
