/*
 * Checks that SystemDriveRoot ends the drive with the platform's separator: "D:" gives "D:\" on
 * Windows and "D:/" elsewhere.
 */
#include "platform/system/known_folders.h"

#include <gtest/gtest.h>

#include "tests/support/Environment.h"

namespace Velmora::Platform {
namespace {

TEST(SystemDriveRootTest, IsSystemDriveWithASeparator) {
    const TestSupport::SavedEnvironmentVariable saved("SystemDrive");
    TestSupport::SetEnvironmentVariableForTest("SystemDrive", "D:");
    const std::optional<std::filesystem::path> root = SystemDriveRoot();
    ASSERT_TRUE(root);
    // On Windows, path equality would accept either separator; native() compares the exact
    // characters.
    EXPECT_EQ(root->native(),
              std::filesystem::path("D:").native() + std::filesystem::path::preferred_separator);
}

}  // namespace
}  // namespace Velmora::Platform
