#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "platform/code_signature.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSigning.h"

// Test installers: small programs that record how they were started in "<own path>.args" (one
// argument per line, their own path first), may wait, write or remove files, and exit with a
// chosen code. A shell script on POSIX; on Windows, where no shell runs, a copy of one small
// program that reads what to do from settings appended to its own file.
namespace UpdateManagerTests {

// What a test installer does once started, in this order.
struct InstallerBehaviour {
    std::filesystem::path countsRunsIn;  // a line "run" is appended to it
    std::filesystem::path releasedBy;    // waits until this file exists
    std::filesystem::path writes;        // gets exactly `text`
    std::string text;
    std::filesystem::path removes;
    int exitCode = 0;
};

// The extension of a program the system starts: ".sh" on POSIX, ".exe" on Windows.
extern const char* const installerExtension;

// The file name of a test installer called `stem`.
inline std::string InstallerName(const std::string& stem) { return stem + installerExtension; }

// Writes an unsigned test installer to path, ready to be started.
void WriteTestInstaller(const std::filesystem::path& path, const InstallerBehaviour& behaviour);

inline void TrustTestPublisher() {
    Velmora::Platform::SetTrustedPublishersFile(TestSupport::PublisherCaFile());
}

inline void Sign(const std::filesystem::path& file, const std::filesystem::path& key,
                 const std::filesystem::path& certificate) {
    ASSERT_TRUE(TestSupport::SignForTests(file, key, certificate)) << "signing " << file;
}

// The installer waits, before it exits, until the file `releasedBy` exists (when given), so a
// test can hold the install thread busy for as long as it needs.
inline std::filesystem::path WriteInstallerScript(const std::filesystem::path& path, int exitCode,
                                                  const std::filesystem::path& releasedBy = {}) {
    InstallerBehaviour behaviour;
    behaviour.releasedBy = releasedBy;
    behaviour.exitCode = exitCode;
    WriteTestInstaller(path, behaviour);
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
    std::ifstream in(std::filesystem::path(path) += ".args");
    for (std::string line; std::getline(in, line);) arguments.push_back(line);
    return arguments;
}

}  // namespace UpdateManagerTests
