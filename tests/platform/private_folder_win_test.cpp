// Wine keeps a file's security descriptor but may not enforce it: what the folder was created
// with is read back, which is what Windows enforces.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <vector>

#include "platform/private_folder.h"
#include "tests/platform/code_signature_test.h"

namespace Velmora::Platform {
namespace {

namespace fs = std::filesystem;
using PrivateFolderWinTest = SignatureTests::CodeSignatureTest;

std::vector<BYTE> ProcessUser() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    return user;
}

// The DACL of `path` and whether it is protected; checks every part of it against `user`.
void ExpectOnlyTheUser(const fs::path& path, PSID user, bool inheritable) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &acl, nullptr, &descriptor),
              ERROR_SUCCESS)
        << path;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    ASSERT_NE(acl, nullptr) << path << ": no DACL, everyone may enter";
    EXPECT_EQ(acl->AceCount, 1u) << path;
    void* entry = nullptr;
    if (acl->AceCount >= 1 && GetAce(acl, 0, &entry)) {
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << path;
        EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS)) << path;
        EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), user)) << path;
        if (inheritable) {
            EXPECT_TRUE((control & SE_DACL_PROTECTED) != 0) << path << ": inherits its parent's";
            EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                      OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
                << path;
        }
    }
    LocalFree(descriptor);
}

TEST_F(PrivateFolderWinTest, GrantsTheProcessUserAloneAndHandsThatDownInside) {
    std::vector<BYTE> user = ProcessUser();
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const fs::path made = folder / "private";
    ASSERT_FALSE(CreatePrivateFolder(made));
    ExpectOnlyTheUser(made, sid, true);
    // What is created inside gets the user's entry alone too.
    SignatureTests::WriteBytes(made / "file.exe", "x");
    ExpectOnlyTheUser(made / "file.exe", sid, false);
}

}  // namespace
}  // namespace Velmora::Platform
