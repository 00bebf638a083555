/*
 * Checks the Windows results of GetSystemFolder and GetDyLibFullPath. Folders are compared with
 * the environment variables for the same places, so no drive or user name is fixed in the tests.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "foundation/ModuleInfo.h"
#include "foundation/SystemFolders.h"
#include "tests/support/Environment.h"

namespace Velmora {
namespace {

// The shell's known folders agree with the variables that Windows sets for the same folders.
TEST(SystemFolderTest, KindsAreTheSystemsKnownFolders) {
    // ProgramW6432 names the 64-bit programs folder even in a 32-bit process, where ProgramFiles
    // would name the x86 one.
    const std::pair<int, const char*> kinds[] = {
        {ProgramData, "ProgramData"},
        {ProgramFilesX86, "ProgramFiles(x86)"},
        {ProgramFilesX64, "ProgramW6432"},
        {UserProfile, "USERPROFILE"},
    };
    for (const auto& [kind, variable] : kinds) {
        const std::optional<std::string> expected =
            TestSupport::EnvironmentVariableForTest(variable);
        // Stops here if the variable is not set, since the optional is dereferenced below.
        ASSERT_TRUE(expected) << variable;
        std::string path;
        EXPECT_TRUE(GetSystemFolder(kind, path)) << kind;
        EXPECT_EQ(path, *expected) << kind;
    }
}

// Windows names its system drive only through the variable.
TEST(SystemFolderTest, SystemDriveRootWithoutTheVariableIsNotFound) {
    TestSupport::SavedEnvironmentVariable saved("SystemDrive");
    TestSupport::UnsetEnvironmentVariableForTest("SystemDrive");
    std::string path = "untouched";
    EXPECT_FALSE(GetSystemFolder(SystemDriveRoot, path));
    EXPECT_EQ(path, "untouched");
}

TEST(ModuleInfoTest, DyLibFullPathStartsWithACapitalDrive) {
    const std::string module = GetDyLibFullPath();
    // Guards the indexing and substr that follow.
    ASSERT_GT(module.size(), 3u);
    // The cast matters because isupper is undefined for negative char values.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(module[0]))) << module;
    EXPECT_EQ(module.substr(1, 2), ":\\") << module;
}

}  // namespace
}  // namespace Velmora
