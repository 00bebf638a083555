#include <functional>

#include "ZipExtractionTestSupport.h"

// Unix mode bits and links placed in the destination beforehand: only POSIX has both.
namespace Velmora::UpdateManager::ZipTests {
namespace {

fs::perms PermissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

TEST_F(ZipExtractionTest, GoesOnAfterASkippedCompressedEntry) {
    const Tree expected = {{"readme.txt", "Read me.\n"},
                           {"bin", "<link>"},
                           {"lib", "<folder>"},
                           {"lib/data", "<folder>"},
                           {"lib/data/table.bin", BinaryData()},
                           {"empty", "<folder>"}};
    for (const bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "sizes before the data" : "sizes after the data");
        EmptyDestination();
        fs::create_directory_symlink(outside, destination / "bin");  // "bin/tool" is skipped
        EXPECT_TRUE(Extract(CompressedZip(seekable)));
        EXPECT_EQ(TreeOf(destination), expected);
        EXPECT_EQ(TreeOf(outside), Tree{});
    }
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

TEST_F(ZipExtractionTest, DoesNotWriteThroughLinksAlreadyInTheDestination) {
    struct Case {
        const char* label;
        std::function<void()> prepare;
        std::vector<StoredEntry> entries;
        Tree expectedDestination;
        bool succeeds;  // false when the archive's only file is skipped
    };
    const auto linkToOutside = [this] {
        fs::create_directory_symlink(outside, destination / "pre");
    };
    const Tree untouched = {{"pre", "<link>"}};
    const std::vector<Case> cases = {
        {"file below a folder link", linkToOutside, {{"pre/f", "F"}}, untouched, false},
        {"new folders below a folder link", linkToOutside, {{"pre/sub/g", "G"}}, untouched, false},
        {"folder entry below a folder link",
         linkToOutside,
         {{"pre/newdir/", ""}, {"ok", "ok"}},
         {{"pre", "<link>"}, {"ok", "ok"}},
         true},
        {"link to a folder link",
         [&] {
             linkToOutside();
             fs::create_directory_symlink("pre", destination / "hop");
         },
         {{"hop/f", "F"}},
         {{"pre", "<link>"}, {"hop", "<link>"}},
         false},
        {"dangling file link",
         [this] { fs::create_symlink(outside / "target", destination / "dangling"); },
         {{"dangling", "new"}},
         {{"dangling", "new"}},
         true},
        {"file link",
         [this] { fs::create_symlink(outside / "kept.txt", destination / "file"); },
         {{"file", "new"}},
         {{"file", "new"}},
         true},
        {"hard link",
         [this] { fs::create_hard_link(outside / "kept.txt", destination / "hard"); },
         {{"hard", "new"}},
         {{"hard", "new"}},
         true},
        {"folder link that stays inside",
         [this] {
             fs::create_directory(destination / "v2");
             fs::create_directory_symlink("v2", destination / "current");
         },
         {{"current/f", "F"}},
         {{"v2", "<folder>"}, {"v2/f", "F"}, {"current", "<link>"}},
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

}  // namespace
}  // namespace Velmora::UpdateManager::ZipTests
