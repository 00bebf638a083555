#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace TestSupport {

// Runs `body` with a small disk of its own on the existing, empty `folder`: a tmpfs mounted with
// `options` (such as "size=1m" for a disk that fills up, "nr_inodes=8" for one that runs out of
// files), so that the system itself says "No space left on device". POSIX only. The current test
// case runs again in a child process, in user and mount namespaces of its own where it may mount
// (`unshare --user --map-root-user --mount`); the mount is made and `body` runs there, and this
// process only checks the child's outcome. So `folder` must be made the same way in both, as a
// test fixture makes its folders; the child unmounts it when `body` returns.
void OnSmallDisk(const std::filesystem::path& folder, const std::string& options,
                 const std::function<void()>& body);

}  // namespace TestSupport
