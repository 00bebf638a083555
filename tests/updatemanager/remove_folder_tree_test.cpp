#include <gtest/gtest.h>

#include "TestFiles.h"
#include "platform/files/private_folder.h"
#include "tests/support/FolderLink.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;
namespace fs = std::filesystem;

// An update moves the files it replaces aside into a private folder, a link of the product's
// tree among them (a junction on Windows, to the user's data elsewhere). When the folder goes,
// the link goes as the entry it is; the folder it leads to keeps everything in it.
TEST(RemoveFolderTreeTest, GoesWithoutFollowingALinkInside) {
    TempFolder folder;
    const fs::path outside = folder / "user data";
    fs::create_directories(outside / "inner");
    WriteFile(outside / "inner" / "kept.txt", "the user's");
    const fs::path aside = folder / "aside";
    ASSERT_FALSE(Platform::CreatePrivateFolder(aside));
    fs::create_directories(aside / "moved");
    WriteFile(aside / "moved" / "old.txt", "old");
    // Should the going of the folder leave the link, its own end removes it.
    const TestSupport::FolderLink link(aside / "moved" / "data", outside);
    EXPECT_FALSE(Platform::RemoveFolderTree(aside));
    EXPECT_FALSE(fs::exists(aside));

    ASSERT_TRUE(fs::exists(outside / "inner" / "kept.txt"));
    EXPECT_EQ(ReadFile(outside / "inner" / "kept.txt"), "the user's");
}

}  // namespace
}  // namespace Velmora::UpdateManager
