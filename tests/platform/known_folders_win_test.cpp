#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "tests/support/Environment.h"

namespace Velmora::Platform {
namespace {

// The system also publishes some of these folders in environment variables, filled from its
// own records rather than from the shell's folder ids: a folder id mixed up shows as a mismatch.
TEST(KnownFolderWinTest, AgreesWithTheSystemsEnvironment) {
    const struct {
        KnownFolderKind kind;
        const char* variable;
    } cases[] = {
        {KnownFolderKind::ProgramData, "ProgramData"},
        {KnownFolderKind::ProgramFilesX86, "ProgramFiles(x86)"},
        {KnownFolderKind::ProgramFilesX64, "ProgramW6432"},
        {KnownFolderKind::UserProfile, "USERPROFILE"},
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

TEST(KnownFolderWinTest, WithoutSystemDriveThereIsNoRoot) {
    const TestSupport::SavedEnvironmentVariable saved("SystemDrive");
    TestSupport::SetEnvironmentVariableForTest("SystemDrive", "");
    EXPECT_EQ(SystemDriveRoot(), std::nullopt);
    TestSupport::UnsetEnvironmentVariableForTest("SystemDrive");
    EXPECT_EQ(SystemDriveRoot(), std::nullopt);
}

}  // namespace
}  // namespace Velmora::Platform
