/*
 * Builds ZIP archives in memory, unpacks them through ExtractZip and turns folders into values
 * that tests can compare. StoredZip gives exact control over each header field, while
 * CompressedZip shows what a real compressor writes. The fixture writes the archive bytes to a
 * file in its temporary folder, reopens that file as a stream and extracts into a destination
 * beside it. Comparing TreeOf and NamesIn results from before and after an extraction shows what
 * it changed.
 */
#pragma once

#include <Poco/Checksum.h>
#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "updatemanager/src/install/ZipExtraction.h"

// Archives made byte by byte or by the real compressor, and a folder to unpack them into.
namespace Velmora::UpdateManager::ZipTests {

namespace fs = std::filesystem;
using UpdateManagerTests::ReadFile;
using UpdateManagerTests::WriteFile;

// Relative path -> file contents, "<folder>" or "<link>"; links are not followed.
using Tree = std::map<std::string, std::string>;

// The name goes into both headers exactly as given, so a test can use names that an ordinary
// compressor would refuse.
struct StoredEntry {
    std::string name;
    std::string data;
    std::uint32_t unixMode = 0;  // 0: made on a system without Unix attributes
};

// With zip64 the real counts, size and offset stand in 64-bit records, and the classic end record
// holds only filler that points readers there.
enum class EndRecords { classic, zip64 };

// Appends the lowest `size` bytes of value, lowest first, and silently drops higher ones:
// 0x04034b50 in 4 bytes becomes 50 4b 03 04, "PK" and two numbers. The size must not exceed 8, the
// width of value.
inline void PutLittleEndian(std::string& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
}

// An archive written field by field, entries stored uncompressed, so that every name, mode and
// end record is exactly what the test says.
inline std::string StoredZip(const std::vector<StoredEntry>& entries,
                             EndRecords endRecords = EndRecords::classic) {
    std::string archive;
    std::string directory;
    for (const StoredEntry& entry : entries) {
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(entry.data);
        // Taken before the local header is appended, because the directory record must point at
        // the header's first byte.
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
        // The high byte names the system: 3 is Unix, which makes the mode in the external
        // attributes meaningful; 0 is DOS. The low byte, 0x14, is version 2.0.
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
        // The Unix mode fills the upper half of the external attributes: a symbolic link's 0120777
        // (0xA1FF) is written as 0xA1FF0000.
        PutLittleEndian(directory, std::uint64_t{entry.unixMode} << 16, 4);
        PutLittleEndian(directory, localHeaderOffset, 4);
        directory += entry.name;
    }
    // Must be read before the directory is appended; the offset is then the total size of the
    // local entries.
    const std::uint64_t directoryOffset = archive.size();
    archive += directory;
    const bool zip64 = endRecords == EndRecords::zip64;
    if (zip64) {
        const std::uint64_t zip64EndOffset = archive.size();
        PutLittleEndian(archive, 0x06064b50, 4);
        // The whole record is 56 bytes; its signature and this size field, 12 together, are not
        // counted.
        PutLittleEndian(archive, 44, 8);  // size of the rest of this record
        PutLittleEndian(archive, 45, 2);
        PutLittleEndian(archive, 45, 2);
        PutLittleEndian(archive, 0, 4);
        PutLittleEndian(archive, 0, 4);
        PutLittleEndian(archive, entries.size(), 8);
        PutLittleEndian(archive, entries.size(), 8);
        PutLittleEndian(archive, directory.size(), 8);
        PutLittleEndian(archive, directoryOffset, 8);
        // The locator sits directly before the classic end record and tells a reader where the
        // zip64 record starts.
        PutLittleEndian(archive, 0x07064b50, 4);
        PutLittleEndian(archive, 0, 4);
        PutLittleEndian(archive, zip64EndOffset, 8);
        PutLittleEndian(archive, 1, 4);
    }
    PutLittleEndian(archive, 0x06054b50, 4);
    PutLittleEndian(archive, 0, 2);
    PutLittleEndian(archive, 0, 2);
    // All bits set means that the value is in the zip64 record.
    PutLittleEndian(archive, zip64 ? 0xffff : entries.size(), 2);
    PutLittleEndian(archive, zip64 ? 0xffff : entries.size(), 2);
    PutLittleEndian(archive, zip64 ? 0xffffffff : directory.size(), 4);
    PutLittleEndian(archive, zip64 ? 0xffffffff : directoryOffset, 4);
    PutLittleEndian(archive, 0, 2);
    return archive;
}

// Gives 100000 bytes with values from 0 to 250, zero and non-ASCII ones included. The pattern
// repeats every 251 bytes, so it compresses well and is the same on each run.
inline std::string BinaryData() {
    std::string data;
    for (int i = 0; i < 100000; ++i) data += static_cast<char>((i * 7919) % 251);
    return data;
}

// seekable false makes the compressor put sizes and checksums after each entry's data.
inline std::string CompressedZip(bool seekable) {
    std::ostringstream archive;
    Poco::Zip::Compress compress(archive, seekable);
    const auto add = [&compress](const std::string& name, const std::string& data) {
        std::istringstream input(data);
        compress.addFile(input, Poco::DateTime(), Poco::Path(name));
    };
    add("readme.txt", "Read me.\n");
    add("bin/tool", "#!/bin/sh\n");
    add("lib/data/table.bin", BinaryData());
    // The trailing slash makes the Poco path a directory, not a file.
    compress.addDirectory(Poco::Path("empty/"), Poco::DateTime());
    // Closing writes the central directory, so the string may be taken only afterwards.
    compress.close();
    return archive.str();
}

// Keys use "/" on every system, so expected trees can be written once. An empty folder gives an
// empty map, and a missing one throws.
inline Tree TreeOf(const fs::path& folder) {
    Tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        // Looks at the link itself; following it would report its target's type instead.
        const fs::file_status status = entry.symlink_status();
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        tree[name] = fs::is_symlink(status)     ? "<link>"
                     : fs::is_directory(status) ? "<folder>"
                                                : ReadFile(entry.path());
    }
    return tree;
}

// Direct children only, whatever their type.
inline std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// root holds the archive, the destination and a sibling folder that must stay as it is.
class ZipExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(destination = root / "dest");
        fs::create_directory(outside = root / "outside");
    }

    bool Extract(const std::string& archiveBytes) {
        WriteFile(archive(), archiveBytes);
        std::ifstream stream(archive(), std::ios::binary);
        return ExtractZip(stream, destination);
    }

    // Extracting must fail and leave the destination and its neighbours as they were.
    void ExpectRefusedWithoutATrace(const std::string& archiveBytes) {
        const Tree before = TreeOf(destination);
        std::set<std::string> neighbours = NamesIn(root);
        // Extract writes the archive into root, so its name belongs to the expected set even when
        // no earlier call has created it.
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

    UpdateManagerTests::TempFolder folder;
    // Initialised from folder, which must therefore stay declared before it.
    const fs::path root = folder.path;
    fs::path destination;
    fs::path outside;
};

}  // namespace Velmora::UpdateManager::ZipTests
