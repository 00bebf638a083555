#include <gtest/gtest.h>

#include <optional>

#include "TestFiles.h"
#include "tests/support/FolderLink.h"
#include "updatemanager/src/install/PrivateFolder.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;
namespace fs = std::filesystem;

// An update moves the files it replaces aside into a private folder, a link of the product's
// tree among them (a junction on Windows, to the user's data elsewhere). When the folder goes,
// the link goes as the entry it is; the folder it leads to keeps everything in it.
TEST(PrivateFolderTest, GoesWithoutFollowingALinkInside) {
    TempFolder folder;
    const fs::path outside = folder / "user data";
    fs::create_directories(outside / "inner");
    WriteFile(outside / "inner" / "kept.txt", "the user's");
    std::optional<PrivateFolder> aside(std::in_place, folder / "aside");
    ASSERT_FALSE(aside->path.empty());
    fs::create_directories(aside->path / "moved");
    WriteFile(aside->path / "moved" / "old.txt", "old");
    // Should the going of the folder leave the link, its own end removes it.
    const TestSupport::FolderLink link(aside->path / "moved" / "data", outside);
    aside.reset();

    ASSERT_TRUE(fs::exists(outside / "inner" / "kept.txt"));
    EXPECT_EQ(ReadFile(outside / "inner" / "kept.txt"), "the user's");
}

}  // namespace
}  // namespace Velmora::UpdateManager
