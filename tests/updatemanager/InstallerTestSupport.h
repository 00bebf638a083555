#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "platform/code_signature.h"
#include "platform/process.h"
#include "tests/support/TestCertificates.h"

// Test installers: small shell scripts that record how they were started in "<script>.args"
// (one argument per line, the script's path first) and exit with a chosen code.
namespace UpdateManagerTests {

inline void TrustTestPublisher() {
    Velmora::Platform::SetTrustedPublishersFile(TestSupport::PublisherCaFile());
}

inline void Sign(const std::filesystem::path& file, const std::filesystem::path& key,
                 const std::filesystem::path& certificate) {
    const std::string script = std::string(SOURCE_DIR) + "/scripts/sign-installer";
    const auto exitCode = Velmora::Platform::RunAndWait(
        "/bin/bash", "bash \"" + script + "\" \"" + file.string() + "\" \"" + key.string() +
                         "\" \"" + certificate.string() + "\"");
    ASSERT_EQ(exitCode, 0) << "signing " << file;
}

// The script waits, before it exits, until the file `releasedBy` exists (when given), so a
// test can hold the install thread busy for as long as it needs.
inline std::filesystem::path WriteInstallerScript(const std::filesystem::path& path, int exitCode,
                                                  const std::filesystem::path& releasedBy = {}) {
    // Started from its open file, the script sees $0 as /proc/self/fd/N, which leads back to
    // wherever the file lies now (a copy that was downloaded, say).
    std::string text =
        "#!/bin/bash\nself=$(readlink -f \"$0\")\nprintf '%s\\n' \"$self\" \"$@\" > "
        "\"$self.args\"\n";
    if (!releasedBy.empty()) {
        text += "while [ ! -e '" + releasedBy.string() + "' ]; do sleep 0.01; done\n";
    }
    text += "exit " + std::to_string(exitCode) + "\n";
    WriteFile(path, text);
    return path;
}

inline std::filesystem::path SignedInstaller(const std::filesystem::path& path, int exitCode,
                                             const std::filesystem::path& releasedBy = {}) {
    WriteInstallerScript(path, exitCode, releasedBy);
    Sign(path, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile());
    return path;
}

// Arguments the installer at path was started with; empty when it never ran.
inline std::vector<std::string> StartedWith(const std::filesystem::path& path) {
    std::vector<std::string> arguments;
    std::ifstream in(path.string() + ".args");
    for (std::string line; std::getline(in, line);) arguments.push_back(line);
    return arguments;
}

}  // namespace UpdateManagerTests
