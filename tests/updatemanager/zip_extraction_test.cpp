#include <Poco/Checksum.h>
#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "updatemanager/src/install/UnpackPathGuard.h"
#include "updatemanager/src/install/ZipExtraction.h"

namespace Velmora::UpdateManager {
namespace {

namespace fs = std::filesystem;

// Relative path -> file contents, "<folder>" or "<link>"; links are not followed.
using Tree = std::map<std::string, std::string>;

struct StoredEntry {
    std::string name;
    std::string data;
    std::uint32_t unixMode = 0;  // 0: made on a system without Unix attributes
};

enum class EndRecords { classic, zip64 };

void PutLittleEndian(std::string& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
}

// An archive written field by field, entries stored uncompressed, so that every name, mode and
// end record is exactly what the test says.
std::string StoredZip(const std::vector<StoredEntry>& entries,
                      EndRecords endRecords = EndRecords::classic) {
    std::string archive;
    std::string directory;
    for (const StoredEntry& entry : entries) {
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(entry.data);
        const std::uint64_t localHeaderOffset = archive.size();
        PutLittleEndian(archive, 0x04034b50, 4);
        PutLittleEndian(archive, 20, 2);  // version needed
        PutLittleEndian(archive, 0, 2);   // flags
        PutLittleEndian(archive, 0, 2);   // stored
        PutLittleEndian(archive, 0, 4);   // time and date
        PutLittleEndian(archive, crc.checksum(), 4);
        PutLittleEndian(archive, entry.data.size(), 4);
        PutLittleEndian(archive, entry.data.size(), 4);
        PutLittleEndian(archive, entry.name.size(), 2);
        PutLittleEndian(archive, 0, 2);
        archive += entry.name + entry.data;

        PutLittleEndian(directory, 0x02014b50, 4);
        PutLittleEndian(directory, entry.unixMode != 0 ? 0x0314 : 0x0014, 2);  // made by
        PutLittleEndian(directory, 20, 2);
        PutLittleEndian(directory, 0, 2);
        PutLittleEndian(directory, 0, 2);
        PutLittleEndian(directory, 0, 4);
        PutLittleEndian(directory, crc.checksum(), 4);
        PutLittleEndian(directory, entry.data.size(), 4);
        PutLittleEndian(directory, entry.data.size(), 4);
        PutLittleEndian(directory, entry.name.size(), 2);
        PutLittleEndian(directory, 0, 2);  // extra field
        PutLittleEndian(directory, 0, 2);  // comment
        PutLittleEndian(directory, 0, 2);  // disk
        PutLittleEndian(directory, 0, 2);  // internal attributes
        PutLittleEndian(directory, std::uint64_t{entry.unixMode} << 16, 4);
        PutLittleEndian(directory, localHeaderOffset, 4);
        directory += entry.name;
    }
    const std::uint64_t directoryOffset = archive.size();
    archive += directory;
    const bool zip64 = endRecords == EndRecords::zip64;
    if (zip64) {
        const std::uint64_t zip64EndOffset = archive.size();
        PutLittleEndian(archive, 0x06064b50, 4);
        PutLittleEndian(archive, 44, 8);  // size of the rest of this record
        PutLittleEndian(archive, 45, 2);
        PutLittleEndian(archive, 45, 2);
        PutLittleEndian(archive, 0, 4);
        PutLittleEndian(archive, 0, 4);
        PutLittleEndian(archive, entries.size(), 8);
        PutLittleEndian(archive, entries.size(), 8);
        PutLittleEndian(archive, directory.size(), 8);
        PutLittleEndian(archive, directoryOffset, 8);
        PutLittleEndian(archive, 0x07064b50, 4);
        PutLittleEndian(archive, 0, 4);
        PutLittleEndian(archive, zip64EndOffset, 8);
        PutLittleEndian(archive, 1, 4);
    }
    PutLittleEndian(archive, 0x06054b50, 4);
    PutLittleEndian(archive, 0, 2);
    PutLittleEndian(archive, 0, 2);
    PutLittleEndian(archive, zip64 ? 0xffff : entries.size(), 2);
    PutLittleEndian(archive, zip64 ? 0xffff : entries.size(), 2);
    PutLittleEndian(archive, zip64 ? 0xffffffff : directory.size(), 4);
    PutLittleEndian(archive, zip64 ? 0xffffffff : directoryOffset, 4);
    PutLittleEndian(archive, 0, 2);
    return archive;
}

std::string BinaryData() {
    std::string data;
    for (int i = 0; i < 100000; ++i) data += static_cast<char>((i * 7919) % 251);
    return data;
}

// seekable false makes the compressor put sizes and checksums after each entry's data.
std::string CompressedZip(bool seekable) {
    std::ostringstream archive;
    Poco::Zip::Compress compress(archive, seekable);
    const auto add = [&compress](const std::string& name, const std::string& data) {
        std::istringstream input(data);
        compress.addFile(input, Poco::DateTime(), Poco::Path(name));
    };
    add("readme.txt", "Read me.\n");
    add("bin/tool", "#!/bin/sh\n");
    add("lib/data/table.bin", BinaryData());
    compress.addDirectory(Poco::Path("empty/"), Poco::DateTime());
    compress.close();
    return archive.str();
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

void WriteFile(const fs::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

Tree TreeOf(const fs::path& folder) {
    Tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const fs::file_status status = entry.symlink_status();
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        tree[name] = fs::is_symlink(status)     ? "<link>"
                     : fs::is_directory(status) ? "<folder>"
                                                : ReadFile(entry.path());
    }
    return tree;
}

std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

fs::perms PermissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// root holds the archive, the destination and a sibling folder that must stay as it is.
class ZipExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zip_extraction_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directory(destination = root / "dest");
        fs::create_directory(outside = root / "outside");
    }

    void TearDown() override { fs::remove_all(root); }

    bool Extract(const std::string& archiveBytes) {
        WriteFile(archive(), archiveBytes);
        std::ifstream stream(archive(), std::ios::binary);
        return ExtractZip(stream, destination);
    }

    // Extracting must fail and leave the destination and its neighbours as they were.
    void ExpectRefusedWithoutATrace(const std::string& archiveBytes) {
        const Tree before = TreeOf(destination);
        std::set<std::string> neighbours = NamesIn(root);
        neighbours.insert(archive().filename().string());
        EXPECT_FALSE(Extract(archiveBytes));
        EXPECT_EQ(TreeOf(destination), before);
        EXPECT_EQ(NamesIn(root), neighbours) << "a folder used while unpacking was left behind";
    }

    void EmptyDestination() {
        fs::remove_all(destination);
        fs::create_directory(destination);
    }

    fs::path archive() const { return root / "archive.zip"; }

    fs::path root;
    fs::path destination;
    fs::path outside;
};

TEST_F(ZipExtractionTest, UnpacksCompressedArchivesWithTheirFolders) {
    const Tree expected = {{"readme.txt", "Read me.\n"}, {"bin", "<folder>"},
                           {"bin/tool", "#!/bin/sh\n"},  {"lib", "<folder>"},
                           {"lib/data", "<folder>"},     {"lib/data/table.bin", BinaryData()},
                           {"empty", "<folder>"}};
    for (const bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "sizes before the data" : "sizes after the data");
        EmptyDestination();
        EXPECT_TRUE(Extract(CompressedZip(seekable)));
        EXPECT_EQ(TreeOf(destination), expected);
    }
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
}

TEST_F(ZipExtractionTest, SkipsNamesThatLeaveTheDestination) {
    const std::vector<std::string> names = {
        "../evil", "a/../../x", "..\\evil", "a\\..\\..\\x", (outside / "abs").string(),
        "C:\\x",   "C:/x",      "~/x",      "../evildir/",  "a/../../dir/"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EmptyDestination();
        EXPECT_TRUE(Extract(StoredZip({{name, name.back() == '/' ? "" : "E"}, {"ok.txt", "ok"}})));
        EXPECT_EQ(TreeOf(destination), (Tree{{"ok.txt", "ok"}}));
        EXPECT_EQ(TreeOf(outside), Tree{});
        EXPECT_EQ(NamesIn(root), (std::set<std::string>{"archive.zip", "dest", "outside"}));
    }
}

TEST_F(ZipExtractionTest, NeverCreatesSymbolicLinks) {
    struct Case {
        const char* label;
        std::vector<StoredEntry> entries;
        Tree expected;
    };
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

TEST_F(ZipExtractionTest, RefusesWhatIsNotACompleteZipArchive) {
    const std::string valid = StoredZip({{"a.txt", "first entry"}, {"b.txt", "second entry"}});
    std::string damagedHeader = valid;
    damagedHeader[5] = '\xff';  // read by the decompressor as the entry's host system: none such
    std::string lostEntry = valid;
    // The second entry's local header no longer reads as one; the directory still lists it.
    lostEntry[valid.rfind(std::string("PK\x03\x04", 4))] = 'X';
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
    for (int i = 0; i < 20; ++i) tooDeep += std::string(250, 'n') + "/";
    const std::vector<StoredEntry> update = {
        {"bin/tool", "new tool", 0100755}, {"lib/new.so", "new library"}, {"keep.txt", "theirs"}};
    const auto with = [&update](std::vector<StoredEntry> more) {
        std::vector<StoredEntry> entries = update;
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    };
    std::string damaged = StoredZip(with({{"last.txt", "original"}}));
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
    EXPECT_EQ(NamesIn(root), (std::set<std::string>{"archive.zip", "dest", "outside"}));

    // A destination that does not exist yet is created.
    destination = root / "new" / "dest";
    ASSERT_TRUE(Extract(StoredZip({{"a.txt", "a"}})));
    EXPECT_EQ(TreeOf(destination), (Tree{{"a.txt", "a"}}));
}

TEST_F(ZipExtractionTest, RefusesAnArchiveWithNoUsableEntry) {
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
    std::ostringstream archive;
    Poco::Zip::Compress compress(archive, true);
    std::istringstream input(std::string(size, '\0'));
    compress.addFile(input, Poco::DateTime(), Poco::Path("zeros.bin"));
    compress.close();
    return archive.str();
}

// Sets the size the central directory declares for the archive's first entry.
void DeclareSize(std::string& archive, std::uint32_t size) {
    const std::size_t entry = archive.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(entry, std::string::npos);
    std::string bytes;
    PutLittleEndian(bytes, size, 4);
    archive.replace(entry + 24, 4, bytes);
}

TEST_F(ZipExtractionTest, StopsArchivesThatUnpackToMoreThanTheyMay) {
    const std::size_t size = 20 * 1024 * 1024;
    std::string understated = ZerosZip(size);
    DeclareSize(understated, 1000);
    std::string overstated = StoredZip({{"small.txt", "small"}});
    DeclareSize(overstated, 0xfffffff0);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"more than 100 times the archive, declared", ZerosZip(size)},
        {"more than its declared size", understated},
        {"declared far beyond the archive", overstated},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        ASSERT_LT(bytes.size(), size / 100);
        ExpectRefusedWithoutATrace(bytes);
    }
}

TEST_F(ZipExtractionTest, ReadsZip64EndRecords) {
    ASSERT_TRUE(Extract(StoredZip({{"bin/run", "#!/bin/sh\n", 0100755}}, EndRecords::zip64)));
    EXPECT_EQ(PermissionsOf(destination / "bin/run"), fs::perms(0755));
}

TEST(UnpackPathGuardTest, AcceptsOnlyPlainRelativeNames) {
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
}  // namespace Velmora::UpdateManager
