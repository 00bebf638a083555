/*
 * Runs the unpacker on archives built in memory and compares the whole resulting tree, so an extra
 * file fails a test as surely as a missing one. The fixture supplies the paths: the destination, a
 * folder outside it that must stay untouched, and the root that holds both. Cases that share a
 * test share those folders too, so a loop whose cases leave files behind calls EmptyDestination
 * before each one. Archives are made either by StoredZip, whose bytes can be altered at known
 * places, or by compression. The last test needs no archive and checks the name rule alone.
 */
#include <functional>

#include "ZipExtractionTestSupport.h"
#include "updatemanager/src/install/UnpackPathGuard.h"

namespace Velmora::UpdateManager::ZipTests {
namespace {

// The folder "empty" holds no file, so it appears in the result only if its own folder entry is
// honoured.
TEST_F(ZipExtractionTest, UnpacksCompressedArchivesWithTheirFolders) {
    const Tree expected = {{"readme.txt", "Read me.\n"}, {"bin", "<folder>"},
                           {"bin/tool", "#!/bin/sh\n"},  {"lib", "<folder>"},
                           {"lib/data", "<folder>"},     {"lib/data/table.bin", BinaryData()},
                           {"empty", "<folder>"}};
    // With the sizes after the data, an entry's local header does not say where the entry ends, so
    // a reader going front to back must find the end from the data itself.
    for (const bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "sizes before the data" : "sizes after the data");
        EmptyDestination();
        EXPECT_TRUE(Extract(CompressedZip(seekable)));
        EXPECT_EQ(TreeOf(destination), expected);
    }
}

// Bad names are skipped, not fatal: ok.txt beside them is enough for success. The same "../evil"
// alone in an archive is refused, see RefusesAnArchiveWithNoUsableEntry.
TEST_F(ZipExtractionTest, SkipsNamesThatLeaveTheDestination) {
    // Backslashes and drive letters must count on every system. "a/../../x" goes down one folder
    // and up two, so it ends beside the destination although it does not start with "..".
    const std::vector<std::string> names = {
        "../evil", "a/../../x", "..\\evil", "a\\..\\..\\x", (outside / "abs").string(),
        "C:\\x",   "C:/x",      "~/x",      "../evildir/",  "a/../../dir/"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EmptyDestination();
        EXPECT_TRUE(Extract(StoredZip({{name, name.back() == '/' ? "" : "E"}, {"ok.txt", "ok"}})));
        EXPECT_EQ(TreeOf(destination), (Tree{{"ok.txt", "ok"}}));
        EXPECT_EQ(TreeOf(outside), Tree{});
        // "../evil" would land in root, where neither tree comparison above looks. The listing
        // also shows a working folder left behind.
        EXPECT_EQ(NamesIn(root), (std::set<std::string>{"archive.zip", "dest", "outside"}));
    }
}

TEST_F(ZipExtractionTest, NeverCreatesSymbolicLinks) {
    struct Case {
        const char* label;
        std::vector<StoredEntry> entries;
        Tree expected;
    };
    // In 0120777 the leading 012 marks a symbolic link, whose content is the target's path. The
    // link entry is dropped, so "link/f" then makes "link" an ordinary folder and the file stays
    // inside the destination.
    const std::vector<Case> cases = {
        {"absolute link, then a file through it",
         {{"link", outside.string(), 0120777}, {"link/f", "F"}},
         {{"link", "<folder>"}, {"link/f", "F"}}},
        {"relative link, then a file through it",
         {{"up", "../outside", 0120777}, {"up/f", "F"}},
         {{"up", "<folder>"}, {"up/f", "F"}}},
        {"link beside its target",
         {{"lib.so.1", "code"}, {"lib.so", "lib.so.1", 0120777}},
         {{"lib.so.1", "code"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EmptyDestination();
        EXPECT_TRUE(Extract(StoredZip(c.entries)));
        EXPECT_EQ(TreeOf(destination), c.expected);
        EXPECT_EQ(TreeOf(outside), Tree{});
    }
}

TEST_F(ZipExtractionTest, RefusesWhatIsNotACompleteZipArchive) {
    const std::string valid = StoredZip({{"a.txt", "first entry"}, {"b.txt", "second entry"}});
    std::string damagedHeader = valid;
    damagedHeader[5] = '\xff';  // read by the decompressor as the entry's host system: none such
    std::string lostEntry = valid;
    // The second entry's local header no longer reads as one; the directory still lists it.
    lostEntry[valid.rfind(std::string("PK\x03\x04", 4))] = 'X';
    // The central directory and the end record stand last in a ZIP, so both cuts damage them while
    // the first entry can still be read.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"text file", "This is not a ZIP archive.\n"},
        {"empty file", ""},
        {"cut in the middle", valid.substr(0, valid.size() / 2)},
        {"cut by one byte", valid.substr(0, valid.size() - 1)},
        {"damaged local header", damagedHeader},
        {"second entry unreadable, listed", lostEntry},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        EmptyDestination();
        ExpectRefusedWithoutATrace(bytes);
    }
}

// One entry that cannot be unpacked whole fails the archive; what was installed stays as it was,
// whether the failure comes while unpacking or while moving the files into place.
TEST_F(ZipExtractionTest, FailureLeavesAnInstalledTreeAsItWas) {
    // Longer than any path the system accepts, so creating it fails partway.
    std::string tooDeep;
    // Each folder name stays within the usual limit of 255 characters; only the sum, 20 * 251 =
    // 5020, is too much, as Linux stops at 4096.
    for (int i = 0; i < 20; ++i) tooDeep += std::string(250, 'n') + "/";
    // bin/tool and keep.txt replace installed files while lib/new.so is new, so a half-done update
    // shows either as changed content or as an extra file.
    const std::vector<StoredEntry> update = {
        {"bin/tool", "new tool", 0100755}, {"lib/new.so", "new library"}, {"keep.txt", "theirs"}};
    // Appends the failing entry after the good ones, so there is already unpacked work to discard
    // when it is reached.
    const auto with = [&update](std::vector<StoredEntry> more) {
        std::vector<StoredEntry> entries = update;
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    };
    std::string damaged = StoredZip(with({{"last.txt", "original"}}));
    // Entries are stored uncompressed, so the text can be found in the archive. Changing one
    // letter keeps the size right and makes only the checksum wrong.
    damaged[damaged.find("original")] = 'O';
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"checksum of the last entry", damaged},
        {"entry that cannot be written", StoredZip(with({{tooDeep + "file", "E"}}))},
        {"file where a folder is installed", StoredZip(with({{"data", "a file"}}))},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        EmptyDestination();
        fs::create_directories(destination / "bin");
        fs::create_directories(destination / "data" / "sub");
        WriteFile(destination / "bin/tool", "old tool");
        WriteFile(destination / "keep.txt", "mine");
        WriteFile(destination / "data/sub/table", "table");
        ExpectRefusedWithoutATrace(bytes);
    }
}

TEST_F(ZipExtractionTest, UpdatesAnInstalledTreeAndKeepsWhatTheArchiveDoesNotHold) {
    fs::create_directories(destination / "bin");
    WriteFile(destination / "bin/tool", "old tool");
    WriteFile(destination / "bin/plugin", "plugin");
    WriteFile(destination / "settings.ini", "mine");

    ASSERT_TRUE(Extract(StoredZip({{"bin/tool", "new tool"}, {"lib/new.so", "new library"}})));
    EXPECT_EQ(TreeOf(destination), (Tree{{"bin", "<folder>"},
                                         {"bin/tool", "new tool"},
                                         {"bin/plugin", "plugin"},
                                         {"lib", "<folder>"},
                                         {"lib/new.so", "new library"},
                                         {"settings.ini", "mine"}}));
    // Whatever folder the unpacking worked in must be gone after a success too.
    EXPECT_EQ(NamesIn(root), (std::set<std::string>{"archive.zip", "dest", "outside"}));

    // A destination that does not exist yet is created.
    destination = root / "new" / "dest";
    // Its parent "new" is missing as well, so more than one level has to be made.
    ASSERT_TRUE(Extract(StoredZip({{"a.txt", "a"}})));
    EXPECT_EQ(TreeOf(destination), (Tree{{"a.txt", "a"}}));
}

TEST_F(ZipExtractionTest, RefusesAnArchiveWithNoUsableEntry) {
    // Skipped entries and bare folders do not count as something unpacked; without at least one
    // file the archive is refused.
    const std::vector<std::pair<const char*, std::vector<StoredEntry>>> cases = {
        {"no entry", {}},
        {"only a name that leaves the destination", {{"../evil", "E"}}},
        {"only a symbolic link", {{"link", "target", 0120777}}},
        {"only folders", {{"empty/", ""}, {"empty/sub/", ""}}},
    };
    for (const auto& [label, entries] : cases) {
        SCOPED_TRACE(label);
        ExpectRefusedWithoutATrace(StoredZip(entries));
        EXPECT_EQ(TreeOf(outside), Tree{});
    }
}

// Zeros deflate a thousandfold: a small archive that unpacks to far more than it should.
std::string ZerosZip(std::size_t size) {
    // The archive is complete only after close, which writes the central directory, so the string
    // is taken last.
    std::ostringstream archive;
    Poco::Zip::Compress compress(archive, true);
    std::istringstream input(std::string(size, '\0'));
    compress.addFile(input, Poco::DateTime(), Poco::Path("zeros.bin"));
    compress.close();
    return archive.str();
}

// Sets the size the central directory declares for the archive's first entry.
void DeclareSize(std::string& archive, std::uint32_t size) {
    // Only the directory's copy of the size changes, at offset 24 of its header; the local header
    // keeps its own. ASSERT_NE needs a function returning void, hence the change in place.
    const std::size_t entry = archive.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(entry, std::string::npos);
    std::string bytes;
    PutLittleEndian(bytes, size, 4);
    archive.replace(entry + 24, 4, bytes);
}

TEST_F(ZipExtractionTest, StopsArchivesThatUnpackToMoreThanTheyMay) {
    const std::size_t size = 20 * 1024 * 1024;
    // Declaring 1000 bytes gets past a check of declared sizes, but 20,971,520 come out, so the
    // limit must also hold while unpacking.
    std::string understated = ZerosZip(size);
    DeclareSize(understated, 1000);
    std::string overstated = StoredZip({{"small.txt", "small"}});
    // Just below 0xffffffff, which in a ZIP means that the real size is in a ZIP64 field.
    DeclareSize(overstated, 0xfffffff0);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"more than 100 times the archive, declared", ZerosZip(size)},
        {"more than its declared size", understated},
        {"declared far beyond the archive", overstated},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        // Guards the test's premise: each archive must be under 209,715 bytes, or 20 MiB would not
        // be more than 100 times its size.
        ASSERT_LT(bytes.size(), size / 100);
        ExpectRefusedWithoutATrace(bytes);
    }
}

TEST_F(ZipExtractionTest, ReadsZip64EndRecords) {
    ASSERT_TRUE(Extract(StoredZip({{"bin/run", "#!/bin/sh\n", 0100755}}, EndRecords::zip64)));
    EXPECT_EQ(TreeOf(destination), (Tree{{"bin", "<folder>"}, {"bin/run", "#!/bin/sh\n"}}));
}

TEST(UnpackPathGuardTest, AcceptsOnlyPlainRelativeNames) {
    // Only a whole part equal to ".." is refused, so "a..b" and "..." pass, while "a/.." fails
    // even though it stays inside. A backslash separates parts like a slash: "dir\file" passes and
    // "a\..\b" does not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.txt", true},     {"dir/sub/", true},  {"a..b", true},  {"...", true},
        {"./a", true},       {"dir\\file", true}, {"", false},     {"/abs", false},
        {"\\abs", false},    {"C:\\x", false},    {"c:x", false},  {"~", false},
        {"~/x", false},      {"..", false},       {"../x", false}, {"a/..", false},
        {"a\\..\\b", false},
    };
    for (const auto& [name, plain] : cases) EXPECT_EQ(IsPlainRelativeName(name), plain) << name;
}

}  // namespace
}  // namespace Velmora::UpdateManager::ZipTests
