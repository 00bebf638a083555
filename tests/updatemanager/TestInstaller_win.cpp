#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <string>
#include <vector>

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

void ExpectOnlyTheUserCanEnter(const std::filesystem::path& folder) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    const bool known = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    ASSERT_TRUE(known);
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &acl, nullptr, &descriptor),
              ERROR_SUCCESS)
        << folder;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    EXPECT_TRUE((control & SE_DACL_PROTECTED) != 0) << folder;
    void* entry = nullptr;
    ASSERT_TRUE(acl != nullptr && acl->AceCount == 1 && GetAce(acl, 0, &entry)) << folder;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << folder;
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart),
                         reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid))
        << folder;
    LocalFree(descriptor);
}

void SignAsPublisher(const std::filesystem::path& program) {
    Sign(program, TestSupport::RsaSignerKeyFile(), TestSupport::RsaSignerCertificateFile());
}

}  // namespace UpdateManagerTests
