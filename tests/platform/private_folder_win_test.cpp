// Wine 8 keeps no security descriptor that a folder is created with: it reads back one made from
// the Unix mode. So the descriptor that CreatePrivateFolder hands to the system is the one read
// here, as Windows would store it.
#include "platform/files/private_folder_win.h"

#include <gtest/gtest.h>

#include "platform/files/private_folder.h"
#include "platform/system/windows_headers_win.h"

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
    ASSERT_EQ(acl->AceCount, 2u);
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &entry));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    std::vector<BYTE> user = ProcessUser();
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart),
                         reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));

    // Administrators, who may approve an elevation for a standard user, read and run; they
    // cannot write, so nobody but the user puts or changes a file in the folder.
    ASSERT_TRUE(GetAce(acl, 1, &entry));
    const auto* administrators = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(administrators->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(administrators->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_TRUE(
        IsWellKnownSid(const_cast<DWORD*>(&administrators->SidStart), WinBuiltinAdministratorsSid));
    const DWORD writing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                          FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                          WRITE_OWNER;
    EXPECT_EQ(administrators->Mask & writing, 0u);
    EXPECT_NE(administrators->Mask & FILE_EXECUTE, 0u);
}

// A file made in a private folder and moved out takes its new folder's permissions; Wine keeps
// none, so only that the system takes the request is shown here.
TEST(PrivateFolderWinTest, AFileMovedOutOfAPrivateFolderAdoptsItsNewFoldersPermissions) {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("adopt-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(base);
    const std::filesystem::path folder = base / "private";
    ASSERT_EQ(CreatePrivateFolder(folder), std::nullopt);
    const HANDLE file = CreateFileW((folder / "f.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_TRUE(MoveFileW((folder / "f.txt").c_str(), (base / "f.txt").c_str()));
    const std::optional<SystemError> failure = AdoptFolderPermissions(base / "f.txt");
    EXPECT_EQ(failure, std::nullopt) << (failure ? ErrorText(*failure) : "");
    EXPECT_TRUE(std::filesystem::exists(base / "f.txt"));
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}

}  // namespace
}  // namespace Velmora::Platform
