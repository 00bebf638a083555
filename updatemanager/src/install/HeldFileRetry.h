#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/system/system_error.h"

namespace Velmora::UpdateManager {

// Another program may hold a file for a moment: a scanner looks at a new download, a product
// that started the updater is still closing. A step on such a file is tried again after growing
// waits (0.1 s, doubling, at most 5 s each) for up to 30 s in all over every file one object
// is used for, each wait logged with the file and the holder's error; then the step fails.
// One object serves one operation on the calling thread.
class HeldFileRetry {
public:
    // After a step on `file` failed with `error`: when another program holds the file and time
    // is left, logs it, waits and returns true to try the step again; otherwise returns false,
    // logging when the time ran out.
    bool WaitBeforeRetry(const std::filesystem::path& file, const Platform::SystemError& error);

    // Takes `step` on `file` until it succeeds or WaitBeforeRetry gives up: nothing when it
    // succeeded, otherwise its last failure.
    std::optional<Platform::SystemError> Retry(
        const std::filesystem::path& file,
        const std::function<std::optional<Platform::SystemError>()>& step);

private:
    std::chrono::milliseconds waited{0};
    std::chrono::milliseconds nextWait{100};
};

}  // namespace Velmora::UpdateManager
