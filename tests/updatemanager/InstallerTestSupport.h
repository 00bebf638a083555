#pragma once

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSigning.h"
#include "trust/signed_file.h"
#include "trust/trusted_publishers.h"

// Test installers: small programs that record how they were started in "<path>.args", beside
// the path they were written to (one argument per line, their own path as they run first: a
// downloaded installer runs from a copy elsewhere), may wait, write or remove files, and exit
// with a chosen code. A shell script on POSIX; on Windows, where no shell runs, a copy of one small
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

// Whether only this user can enter `folder`, checked with a test failure for each way it is not:
// mode 0700 on POSIX. Under Wine, which keeps no security descriptor a folder is created with,
// only that it is a folder (the platform tests check the descriptor it is created with).
void ExpectOnlyTheUserCanEnter(const std::filesystem::path& folder);

// Writes an unsigned test installer to path, ready to be started.
void WriteTestInstaller(const std::filesystem::path& path, const InstallerBehaviour& behaviour);

// The release a test's installers and archives are signed for unless it says otherwise.
inline const Velmora::Trust::ReleaseBinding kTestRelease{"TESTSKU", "1.0"};

inline void TrustTestPublisher() {
    Velmora::Trust::SetTrustedPublishersFile(TestSupport::PublisherCaFile());
}

// A ZIP archive holding one file, `name` with `content`, made with the real compressor.
inline void WriteZip(const std::filesystem::path& archive, const std::string& name,
                     const std::string& content) {
    std::ofstream out(archive, std::ios::binary);
    Poco::Zip::Compress compress(out, true);
    std::istringstream in(content);
    compress.addFile(in, Poco::DateTime(), Poco::Path(name));
    compress.close();
}

// Signs `file` bound to `release`, or to nothing when it is empty.
inline void Sign(const std::filesystem::path& file, const std::filesystem::path& key,
                 const std::filesystem::path& certificate,
                 const std::optional<Velmora::Trust::ReleaseBinding>& release = kTestRelease) {
    ASSERT_TRUE(TestSupport::SignForTests(file, key, certificate, "", release))
        << "signing " << file;
}

// Signs a test installer as the trusted publisher. Windows checks a program's signature with the
// system's own verifier, which under Wine accepts RSA certificates only; there the RSA signer
// of the same publisher signs. Elsewhere the usual signer does.
void SignAsPublisher(const std::filesystem::path& program,
                     const std::optional<Velmora::Trust::ReleaseBinding>& release = kTestRelease);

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

inline std::filesystem::path SignedInstaller(
    const std::filesystem::path& path, int exitCode, const std::filesystem::path& releasedBy = {},
    const Velmora::Trust::ReleaseBinding& release = kTestRelease) {
    WriteInstallerScript(path, exitCode, releasedBy);
    SignAsPublisher(path, release);
    return path;
}

// Arguments the installer at path was started with; empty when it never ran.
inline std::vector<std::string> StartedWith(const std::filesystem::path& path) {
    std::vector<std::string> arguments;
    std::ifstream in(std::filesystem::path(path) += ".args");
    for (std::string line; std::getline(in, line);) arguments.push_back(line);
    return arguments;
}

// Whether `ownPath`, as a started installer recorded it, is a copy of `download` in a run folder
// of its own: ".../Updater/run-N/" and the download's file name, with "/" or "\\" between.
inline bool IsRunCopyOf(const std::string& ownPath, const std::filesystem::path& download) {
    std::vector<std::string> parts(1);
    for (const char c : ownPath) {
        if (c == '/' || c == '\\') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts.size() >= 3 && parts.back() == download.filename().u8string() &&
           parts[parts.size() - 2].rfind("run-", 0) == 0 && parts[parts.size() - 3] == "Updater";
}

// The arguments the installer downloaded to `download` was started with, after its own path,
// which must be a run copy of it (IsRunCopyOf): the test fails when it is not. The record is
// the one of the installer written to `writtenAt` (by default, to `download` itself).
inline std::vector<std::string> ArgumentsOfCopyRun(const std::filesystem::path& download,
                                                   const std::filesystem::path& writtenAt = {}) {
    std::vector<std::string> started = StartedWith(writtenAt.empty() ? download : writtenAt);
    if (started.empty()) return started;
    EXPECT_TRUE(IsRunCopyOf(started.front(), download)) << started.front() << " ran";
    started.erase(started.begin());
    return started;
}

}  // namespace UpdateManagerTests
