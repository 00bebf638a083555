#pragma once

#include <filesystem>

namespace TestSupport {

// Signs `file` in place as scripts/sign-installer does: a PE image with Authenticode, any other
// file with the appended signature. `certificate` holds the signer's certificate and may go on
// with its chain. On POSIX it runs the script itself; where the tests cannot run it, it signs
// in-process the same way. Whether it signed.
bool SignForTests(const std::filesystem::path& file, const std::filesystem::path& key,
                  const std::filesystem::path& certificate);

}  // namespace TestSupport
