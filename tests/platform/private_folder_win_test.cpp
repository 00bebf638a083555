// Wine 8 keeps no security descriptor that a folder is created with: it reads back one made from
// the Unix mode. So the descriptor that CreatePrivateFolder hands to the system is the one read
// here, as Windows would store it.
#include "platform/private_folder_win.h"

#include <gtest/gtest.h>

#include "platform/windows_headers_win.h"

namespace Velmora::Platform {
namespace {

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

TEST(PrivateFolderWinTest, DescriptorGrantsTheProcessUserAloneInheritsNothingAndHandsThatDown) {
    SystemError error;
    std::optional<std::vector<std::uint8_t>> descriptor = PrivateFolderSecurityDescriptor(error);
    ASSERT_TRUE(descriptor) << ErrorText(error);
    PSECURITY_DESCRIPTOR sd = descriptor->data();
    ASSERT_TRUE(IsValidSecurityDescriptor(sd));

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the parent's entries would be inherited";

    BOOL present = FALSE;
    BOOL defaulted = TRUE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
    ASSERT_TRUE(present && acl != nullptr) << "no DACL lets everyone in";
    EXPECT_FALSE(defaulted);
    ASSERT_EQ(acl->AceCount, 1u);
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &entry));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    std::vector<BYTE> user = ProcessUser();
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart),
                         reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
}

}  // namespace
}  // namespace Velmora::Platform
