/*
 * Checks the folders that GetSystemFolder gives on a POSIX system: fixed paths for program data
 * and programs, HOME for the user's profile, and the root in place of a system drive.
 */
#include <gtest/gtest.h>

#include "foundation/SystemFolders.h"
#include "tests/support/Environment.h"

namespace Velmora {
namespace {

TEST(SystemFolderTest, KindsMapToTheFileSystemHierarchyAndHome) {
    const std::string home = TestSupport::EnvironmentVariableForTest("HOME").value_or("");
    const std::pair<int, std::string> kinds[] = {
        {ProgramData, "/var/lib"},
        {ProgramFilesX86, "/opt"},
        {ProgramFilesX64, "/opt"},
        {UserProfile, home},
    };
    for (const auto& [kind, expected] : kinds) {
        std::string path;
        EXPECT_TRUE(GetSystemFolder(kind, path)) << kind;
        EXPECT_EQ(path, expected) << kind;
    }
}

TEST(SystemFolderTest, SystemDriveRootWithoutTheVariableIsTheRoot) {
    TestSupport::SavedEnvironmentVariable saved("SystemDrive");
    TestSupport::UnsetEnvironmentVariableForTest("SystemDrive");
    std::string path;
    // This succeeds without the variable, unlike on Windows, where the same call fails and leaves
    // path as it was.
    EXPECT_TRUE(GetSystemFolder(SystemDriveRoot, path));
    EXPECT_EQ(path, "/");
}

}  // namespace
}  // namespace Velmora
