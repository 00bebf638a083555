#include <gtest/gtest.h>

#include <string>

#include "InstallerTestSupport.h"

namespace UpdateManagerTests {

const char* const installerExtension = ".exe";

namespace {

std::string Utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// One "key VALUE" line of the settings that tests/fixtures/windows/test_installer.cpp reads.
std::string Line(const std::string& key, const std::string& value) {
    return value.empty() ? std::string() : key + " " + value + "\n";
}

}  // namespace

// A copy of the test installer program with the behaviour appended as its settings.
void WriteTestInstaller(const std::filesystem::path& path, const InstallerBehaviour& behaviour) {
    ASSERT_EQ(behaviour.text.find('\n'), std::string::npos) << "the text must be one line";
    std::string settings = "\n[test installer settings]\n";
    settings += Line("record", Utf8(path) + ".args");
    settings += Line("runs", Utf8(behaviour.countsRunsIn));
    settings += Line("wait", Utf8(behaviour.releasedBy));
    settings += Line("write", Utf8(behaviour.writes));
    settings += Line("text", behaviour.text);
    settings += Line("remove", Utf8(behaviour.removes));
    settings += Line("exit", std::to_string(behaviour.exitCode));
    settings += "[end of test installer settings]\n";
    const std::string program = ReadFile(TEST_INSTALLER_PROGRAM);
    ASSERT_FALSE(program.empty()) << "cannot read " << TEST_INSTALLER_PROGRAM;
    WriteFile(path, program + settings);
}

// Wine 8 keeps no security descriptor that a folder is created with (it reads back one made from
// the Unix mode); the platform tests check the one the folder is created with.
void ExpectOnlyTheUserCanEnter(const std::filesystem::path& folder) {
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
}

void SignAsPublisher(const std::filesystem::path& program,
                     const std::optional<Velmora::Trust::ReleaseBinding>& release) {
    Sign(program, TestSupport::RsaSignerKeyFile(), TestSupport::RsaSignerCertificateFile(),
         release);
}

}  // namespace UpdateManagerTests
