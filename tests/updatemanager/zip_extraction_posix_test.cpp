#include <functional>

#include "ZipExtractionTestSupport.h"
#include "platform/processes/command_line.h"
#include "platform/processes/process.h"
#include "tests/support/Environment.h"

// Unix mode bits and links placed in the destination beforehand: only POSIX has both.
namespace Velmora::UpdateManager::ZipTests {
// Longer than any path the system accepts, so creating it fails partway.
std::string UnwritableEntryName() {
    std::string tooDeep;
    for (int i = 0; i < 20; ++i) tooDeep += std::string(250, 'n') + "/";
    return tooDeep + "file";
}

namespace {

fs::perms PermissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

TEST_F(ZipExtractionTest, KeepsTheModeBitsLessGroupAndOtherWrite) {
    ASSERT_TRUE(Extract(StoredZip({{"bin/run", "#!/bin/sh\n", 0100755},
                                   {"lib/private.dat", "p", 0100640},
                                   {"bin/setuid", "s", 0104755},
                                   {"shared", "t", 0101777},
                                   {"group-writable", "g", 0100664},
                                   {"from-windows.txt", "w"}})));

    EXPECT_EQ(PermissionsOf(destination / "bin/run"), fs::perms(0755));
    EXPECT_EQ(PermissionsOf(destination / "lib/private.dat"), fs::perms(0640));
    EXPECT_EQ(PermissionsOf(destination / "bin/setuid"), fs::perms(0755));
    EXPECT_EQ(PermissionsOf(destination / "shared"), fs::perms(0755));
    EXPECT_EQ(PermissionsOf(destination / "group-writable"), fs::perms(0644));
    const fs::perms executeOrOthersWrite = fs::perms::owner_exec | fs::perms::group_exec |
                                           fs::perms::others_exec | fs::perms::group_write |
                                           fs::perms::others_write;
    EXPECT_EQ(PermissionsOf(destination / "from-windows.txt") & executeOrOthersWrite,
              fs::perms::none);

    EmptyDestination();
    ASSERT_TRUE(Extract(StoredZip({{"bin/run", "#!/bin/sh\n", 0100755}}, EndRecords::zip64)));
    EXPECT_EQ(PermissionsOf(destination / "bin/run"), fs::perms(0755));
}

// Links to files, which only POSIX lets a test make; folder links are in zip_links_test.cpp.
TEST_F(ZipExtractionTest, RefusesFileLinksWhereEntriesGoButReplacesHardLinks) {
    struct Case {
        const char* label;
        std::function<void()> prepare;
        std::vector<StoredEntry> entries;
        Tree expectedDestination;  // after a refusal: what the destination held before
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"dangling file link",
         [this] { fs::create_symlink(outside / "target", destination / "dangling"); },
         {{"dangling", "new"}},
         {{"dangling", "<link>"}},
         false},
        {"file link",
         [this] { fs::create_symlink(outside / "kept.txt", destination / "file"); },
         {{"ok", "ok"}, {"file", "new"}},
         {{"file", "<link>"}},
         false},
        {"file link that stays inside",
         [this] {
             WriteFile(destination / "real.txt", "1.0");
             fs::create_symlink("real.txt", destination / "alias.txt");
         },
         {{"alias.txt", "2.0"}},
         {{"real.txt", "1.0"}, {"alias.txt", "<link>"}},
         false},
        {"hard link",
         [this] { fs::create_hard_link(outside / "kept.txt", destination / "hard"); },
         {{"hard", "new"}},
         {{"hard", "new"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EmptyDestination();
        fs::remove_all(outside);
        fs::create_directory(outside);
        WriteFile(outside / "kept.txt", "kept");
        c.prepare();
        EXPECT_EQ(Extract(StoredZip(c.entries)), c.succeeds);
        EXPECT_EQ(TreeOf(destination), c.expectedDestination);
        EXPECT_EQ(TreeOf(outside), (Tree{{"kept.txt", "kept"}}));
    }
}

// Set for the child below: the destination, a file system of its own mounted there.
const char mountedDestination[] = "ZIP_TEST_MOUNTED_DESTINATION";

// A product folder that is a volume of its own (a USB disk, a network share, a bind mount): the
// update's work happens on that volume, so moving the files into place only renames them. The
// case runs again in a child process, in user and mount namespaces of its own where a tmpfs is
// mounted on the destination; this process only checks the child's outcome.
TEST(ZipExtractionMountTest, UpdatesADestinationThatIsAVolumeOfItsOwn) {
    using Platform::QuoteArgument;
    if (const auto mounted = TestSupport::EnvironmentVariableForTest(mountedDestination)) {
        const fs::path destination = *mounted;
        WriteFile(destination / "a.txt", "old a");
        WriteFile(destination / "keep.txt", "mine");
        std::istringstream archive(StoredZip({{"a.txt", "new a"}, {"bin/b", "new b"}}));
        ASSERT_TRUE(ExtractZip(archive, destination));
        EXPECT_EQ(TreeOf(destination), (Tree{{"a.txt", "new a"},
                                             {"bin", "<folder>"},
                                             {"bin/b", "new b"},
                                             {"keep.txt", "mine"}}));
        return;
    }
    UpdateManagerTests::TempFolder folder;
    const fs::path destination = folder / "Product";
    fs::create_directory(destination);
    const TestSupport::SavedEnvironmentVariable saved(mountedDestination);
    TestSupport::SetEnvironmentVariableForTest(mountedDestination, destination.string());
    const std::string commandLine =
        "unshare --user --map-root-user --mount sh -c " +
        QuoteArgument("mount -t tmpfs tmpfs \"$0\" && exec \"$@\"") + " " +
        QuoteArgument(destination.string()) + " " +
        QuoteArgument(TestSupport::ThisProgramPath().string()) +
        " --gtest_filter=ZipExtractionMountTest.UpdatesADestinationThatIsAVolumeOfItsOwn";
    EXPECT_EQ(Platform::RunAndWait("/usr/bin/unshare", commandLine), 0)
        << "the case run again with a tmpfs on " << destination;
}

}  // namespace
}  // namespace Velmora::UpdateManager::ZipTests
