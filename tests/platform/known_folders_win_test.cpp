/*
 * Checks KnownFolder and SystemDriveRoot on Windows against sources other than the shell's own
 * answer: environment variables, the profile's usual subfolders, and a registry value that a test
 * sets itself. The registry test works on the current user's real settings, so it puts the old
 * state back before it judges the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/known_folders.h"
#include "platform/system/windows_headers_win.h"
#include "platform/text/wide_text_win.h"
#include "tests/support/Environment.h"

namespace Velmora::Platform {
namespace {

// The system also publishes some of these folders in environment variables, filled from its
// own records rather than from the shell's folder ids: a folder id mixed up shows as a mismatch.
TEST(KnownFolderWinTest, AgreesWithTheSystemsEnvironment) {
    // LocalAppData and LocalState are expected to be the same folder here, unlike on POSIX
    // systems. ProgramW6432 names the 64-bit program folder in 32-bit processes too, where
    // ProgramFiles would name the x86 one.
    const struct {
        KnownFolderKind kind;
        const char* variable;
    } cases[] = {
        {KnownFolderKind::ProgramData, "ProgramData"},
        {KnownFolderKind::ProgramFilesX86, "ProgramFiles(x86)"},
        {KnownFolderKind::ProgramFilesX64, "ProgramW6432"},
        {KnownFolderKind::UserProfile, "USERPROFILE"},
        {KnownFolderKind::LocalAppData, "LOCALAPPDATA"},
        {KnownFolderKind::LocalState, "LOCALAPPDATA"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> expected =
            TestSupport::EnvironmentVariableForTest(c.variable);
        ASSERT_TRUE(expected) << c.variable;
        EXPECT_EQ(KnownFolder(c.kind), std::filesystem::u8path(*expected)) << c.variable;
    }
}

TEST(KnownFolderWinTest, UserFoldersLieInTheProfile) {
    const std::optional<std::filesystem::path> profile = KnownFolder(KnownFolderKind::UserProfile);
    ASSERT_TRUE(profile);
    // These names hold only for an account whose folders are still in their default places; a
    // redirected Desktop or Documents shows as a mismatch.
    const struct {
        KnownFolderKind kind;
        const char* name;
    } cases[] = {
        {KnownFolderKind::Desktop, "Desktop"},
        {KnownFolderKind::Downloads, "Downloads"},
        {KnownFolderKind::Documents, "Documents"},
    };
    for (const auto& c : cases) EXPECT_EQ(KnownFolder(c.kind), *profile / c.name) << c.name;
}

// A user's folder is named where the user has moved it, also before it exists: the engine then
// creates it rather than falling back to the working folder.
TEST(KnownFolderWinTest, AMovedFolderIsNamedBeforeItExists) {
    const wchar_t userFolders[] =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    const wchar_t downloadsId[] = L"{374DE290-123F-4565-9164-39C4925E467B}";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, userFolders, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::vector<BYTE> saved(4096);
    DWORD savedType = 0;
    // Goes in as the buffer's capacity and comes back as the length of the stored value, which is
    // the length to write back later.
    DWORD savedSize = static_cast<DWORD>(saved.size());
    const bool hadValue = RegQueryValueExW(key, downloadsId, nullptr, &savedType, saved.data(),
                                           &savedSize) == ERROR_SUCCESS;
    const std::filesystem::path missing =
        std::filesystem::temp_directory_path() /
        ("moved-downloads-" + std::to_string(TestSupport::CurrentProcessId()));
    const std::wstring text = missing.wstring();
    // The size is in bytes and counts the terminating null, as REG_SZ requires: a path of 30
    // characters is stored as (30 + 1) * 2 = 62 bytes.
    ASSERT_EQ(
        RegSetValueExW(key, downloadsId, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);

    // The answer is only kept here and is checked after the registry is restored. An ASSERT
    // between the change and the restoring would return early and leave the user's Downloads
    // folder pointing at a missing place.
    const std::optional<std::filesystem::path> downloads = KnownFolder(KnownFolderKind::Downloads);

    if (hadValue) {
        // The original type is written back with the data, since such values are often
        // REG_EXPAND_SZ and would no longer expand as plain REG_SZ.
        RegSetValueExW(key, downloadsId, 0, savedType, saved.data(), savedSize);
    } else {
        RegDeleteValueW(key, downloadsId);
    }
    RegCloseKey(key);
    // Shows that the lookup neither needed the folder nor created it.
    ASSERT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(downloads, missing);
}

TEST(KnownFolderWinTest, WithoutSystemDriveThereIsNoRoot) {
    const TestSupport::SavedEnvironmentVariable saved("SystemDrive");
    // Empty and absent both give no root, where the POSIX version answers "/".
    TestSupport::SetEnvironmentVariableForTest("SystemDrive", "");
    EXPECT_EQ(SystemDriveRoot(), std::nullopt);
    TestSupport::UnsetEnvironmentVariableForTest("SystemDrive");
    EXPECT_EQ(SystemDriveRoot(), std::nullopt);
}

}  // namespace
}  // namespace Velmora::Platform
