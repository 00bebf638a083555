#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "trust/release_binding.h"

namespace TestSupport {

// Signs `file` in place as scripts/sign-installer does: a PE image with Authenticode, any other
// file with the appended signature. `certificate` holds the signer's certificate and may go on
// with its chain. On POSIX it runs the script itself; where the tests cannot run it, it signs
// in-process the same way. With a timestamp URL it adds a timestamp from that authority, as
// sign-installer --timestamp does; with a binding it binds the file to that release, as
// sign-installer --product --version does. Whether it signed.
bool SignForTests(const std::filesystem::path& file, const std::filesystem::path& key,
                  const std::filesystem::path& certificate, const std::string& timestampUrl = "",
                  const std::optional<Velmora::Trust::ReleaseBinding>& binding = std::nullopt);

}  // namespace TestSupport
