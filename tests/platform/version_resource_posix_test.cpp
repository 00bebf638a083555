/*
 * Runs ReadFixedFileVersion over copies of good PE images, whole and damaged, and checks that
 * damage never passes for a different version. SetUp loads the fixture named by the test
 * parameter, and FindLandmarks walks its headers and resource tree to learn where the fields are.
 * The tests then cut or change a copy of those bytes and hand it to ReadCopy, which writes it to
 * disk and reads its version. The overwrite table aims at chosen fields, while the truncation and
 * byte flip tests sweep the whole file.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/system/version_resource.h"
#include "tests/platform/VersionResourceTestSupport.h"

// The damaged images below probe the hand-written PE reader of the POSIX backend; on Windows the
// system reads them by its own rules.
namespace {

using namespace VersionResourceTest;
using Velmora::Platform::ReadFixedFileVersion;

// Named by a string, in German: the POSIX reader takes the first name and language entries as
// found. Windows looks a version resource up by its number only and finds none here.
TEST(VersionResource, TakesAVersionResourceNamedByAString) {
    // 256 is 0x100, so version 256.2 packs into 0x01000002, and 3.4 into 0x00030004.
    EXPECT_EQ(Words(ReadFixedFileVersion(Fixture("version_256_2_3_4_x64.exe"))),
              std::make_pair(0x01000002u, 0x00030004u));
}

// Where the fields of a known-good image are, found by walking it the way the reader should.
struct Landmarks {
    // All of these are byte offsets from the start of the file, not RVAs. A tree of 0 means that
    // no .rsrc section was found.
    std::size_t coffHeader = 0;
    std::size_t optionalHeader = 0;
    std::size_t directoryCount = 0;
    std::size_t resourceDirectory = 0;
    std::size_t resourceSectionHeader = 0;
    std::size_t tree = 0;
    std::size_t versionTypeEntry = 0;
    std::size_t nameEntry = 0;
    std::size_t languageEntry = 0;
    std::size_t dataEntry = 0;
    std::size_t versionBlock = 0;
    std::size_t fixedInfo = 0;
};

// Works only on a good image that has a version resource: the search through the type entries ends
// at nothing else.
Landmarks FindLandmarks(const std::vector<std::uint8_t>& image) {
    Landmarks at;
    // The four bytes at 0x3C give the offset of the PE signature; the COFF header follows its four
    // bytes.
    at.coffHeader = Little(image, 0x3C, 4) + 4;
    at.optionalHeader = at.coffHeader + 20;
    const bool isPe32Plus = Little(image, at.optionalHeader, 2) == 0x20B;
    // PE32+ has wider address and size fields, so its directory count sits 16 bytes later than in
    // PE32.
    at.directoryCount = at.optionalHeader + (isPe32Plus ? 108 : 92);
    // Skips the count itself and the first two directories of 8 bytes each; the resource directory
    // is the third.
    at.resourceDirectory = at.directoryCount + 4 + 2 * 8;
    const std::uint32_t resourceRva = Little(image, at.resourceDirectory, 4);

    // The section table follows the optional header, whose size is stored in the COFF header.
    const std::size_t sectionTable = at.optionalHeader + Little(image, at.coffHeader + 16, 2);
    for (std::size_t index = 0; index < Little(image, at.coffHeader + 2, 2); ++index) {
        const std::size_t header = sectionTable + index * 40;
        // Six bytes take in the terminating null, so a longer name that merely starts with .rsrc
        // does not match.
        if (std::equal(image.begin() + header, image.begin() + header + 6, ".rsrc")) {
            at.resourceSectionHeader = header;
            // Turns the RVA into a file offset: where the section's data starts in the file, plus
            // the distance of the RVA from the section's own address.
            at.tree = Little(image, header + 20, 4) + resourceRva - Little(image, header + 12, 4);
        }
    }
    // The second word of an entry is an offset from the start of the tree, with the top bit
    // marking a subdirectory. The bit is masked off, and the 16 bytes of directory header are
    // skipped to reach the first entry.
    const auto firstEntry = [&](std::size_t entry) {
        return at.tree + (Little(image, entry + 4, 4) & 0x7FFFFFFF) + 16;
    };
    // Type 16 is the version resource; entries are 8 bytes long.
    at.versionTypeEntry = at.tree + 16;
    while (Little(image, at.versionTypeEntry, 4) != 16) at.versionTypeEntry += 8;
    at.nameEntry = firstEntry(at.versionTypeEntry);
    at.languageEntry = firstEntry(at.nameEntry);
    // A language entry points to data rather than a directory, so its top bit is clear and needs
    // no mask.
    at.dataEntry = at.tree + Little(image, at.languageEntry + 4, 4);

    const std::uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
    at.fixedInfo =
        std::search(image.begin(), image.end(), std::begin(signature), std::end(signature)) -
        image.begin();
    // The fixed info follows three 16-bit header fields (6 bytes) and the key VS_VERSION_INFO with
    // its null (32 bytes), padded from 38 to 40.
    at.versionBlock = at.fixedInfo - 40;
    return at;
}

// Damaged copies of a good image, written to a scratch folder and read back.
class DamagedCopies : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        good_ = ReadBytes(Fixture(GetParam()));
        ASSERT_GT(good_.size(), 512u);
        at_ = FindLandmarks(good_);
        ASSERT_NE(at_.tree, 0u);
        // A signature that was not found leaves fixedInfo equal to the file size.
        ASSERT_LT(at_.fixedInfo, good_.size());
    }

    // Writes only the first length bytes, so the same call serves truncated and complete copies.
    // The copy has the same name each time.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> ReadCopy(
        const std::vector<std::uint8_t>& bytes, std::size_t length) {
        const fs::path copy = scratch_.path() / "copy.exe";
        WriteBytes(copy, bytes.data(), length);
        return Words(ReadFixedFileVersion(copy));
    }

    std::optional<std::pair<std::uint32_t, std::uint32_t>> ReadCopy(
        const std::vector<std::uint8_t>& bytes) {
        return ReadCopy(bytes, bytes.size());
    }

    ScratchFolder scratch_;
    std::vector<std::uint8_t> good_;
    Landmarks at_;
    const std::pair<std::uint32_t, std::uint32_t> version_{0x00010002, 0x00030004};
};

TEST_P(DamagedCopies, UndamagedCopyReads) { EXPECT_EQ(ReadCopy(good_), version_); }

TEST_P(DamagedCopies, TruncatedBeforeTheVersionWordsReturnsNothing) {
    // Two 4-byte fields precede the two version words, which therefore take up bytes 8 to 15 of
    // the fixed info.
    const std::size_t versionWordsEnd = at_.fixedInfo + 16;
    for (std::size_t length = 0; length < good_.size(); ++length) {
        const auto read = ReadCopy(good_, length);
        if (length < versionWordsEnd) {
            ASSERT_EQ(read, std::nullopt) << "length " << length;
        } else if (read) {
            ASSERT_EQ(read, version_) << "length " << length;
        }
    }
}

// One damaging change to a good image. The field is given as a function of the landmarks, so the
// same table fits both PE32+ and PE32, where offsets differ.
struct Overwrite {
    const char* what;
    std::size_t (*field)(const Landmarks&);
    int width;
    std::uint32_t value;
    bool toggle = false;  // value is a mask of bits to flip rather than the new content
};

// Each row on its own must make the reader return nothing. Some values sit just short of what is
// needed: a directory count of 2 leaves out the third directory, and a data size of 40 ends
// exactly where the fixed info begins. Toggled rows flip only the directory bit and keep the
// offset, as 0x80000018 would become 0x18.
const Overwrite kOverwrites[] = {
    {"e_lfanew far past the end", [](const Landmarks&) { return std::size_t{0x3C}; }, 4,
     0xFFFFFFF0},
    {"e_lfanew at the DOS header", [](const Landmarks&) { return std::size_t{0x3C}; }, 4, 0},
    {"no sections", [](const Landmarks& at) { return at.coffHeader + 2; }, 2, 0},
    {"section table past the end", [](const Landmarks& at) { return at.coffHeader + 2; }, 2,
     0xFFFF},
    {"optional header without data directories",
     [](const Landmarks& at) { return at.coffHeader + 16; }, 2, 0x40},
    {"optional header past the end", [](const Landmarks& at) { return at.coffHeader + 16; }, 2,
     0xFFFF},
    {"unknown optional header", [](const Landmarks& at) { return at.optionalHeader; }, 2, 0x107},
    {"no resource data directory", [](const Landmarks& at) { return at.directoryCount; }, 4, 2},
    {"resource RVA in no section", [](const Landmarks& at) { return at.resourceDirectory; }, 4,
     0xFFFFF000},
    {"resource size past its section", [](const Landmarks& at) { return at.resourceDirectory + 4; },
     4, 0xFFFFFFFF},
    // Both fixtures hold one resource, whose data entry follows the three directories at 0x48.
    {"resource size ending before the data entry",
     [](const Landmarks& at) { return at.resourceDirectory + 4; }, 4, 0x48},
    {"resource size zero", [](const Landmarks& at) { return at.resourceDirectory + 4; }, 4, 0},
    {"resource section data past the end",
     [](const Landmarks& at) { return at.resourceSectionHeader + 20; }, 4, 0xFFFFFE00},
    {"resource section without file data",
     [](const Landmarks& at) { return at.resourceSectionHeader + 16; }, 4, 0},
    {"resource section moved", [](const Landmarks& at) { return at.resourceSectionHeader + 12; }, 4,
     0x7FFF0000},
    {"type entries past the tree", [](const Landmarks& at) { return at.tree + 14; }, 2, 0xFFFF},
    {"named type entries past the tree", [](const Landmarks& at) { return at.tree + 12; }, 2,
     0xFFFF},
    {"no type entries", [](const Landmarks& at) { return at.tree + 14; }, 2, 0},
    {"version type as data", [](const Landmarks& at) { return at.versionTypeEntry + 4; }, 4,
     0x80000000, true},
    {"version type past the tree", [](const Landmarks& at) { return at.versionTypeEntry + 4; }, 4,
     0x8FFFFFF0},
    {"name entry as data", [](const Landmarks& at) { return at.nameEntry + 4; }, 4, 0x80000000,
     true},
    {"name entry looping back to the root", [](const Landmarks& at) { return at.nameEntry + 4; }, 4,
     0x80000000},
    {"language entry as a directory", [](const Landmarks& at) { return at.languageEntry + 4; }, 4,
     0x80000000, true},
    {"data entry past the tree", [](const Landmarks& at) { return at.languageEntry + 4; }, 4,
     0x7FFFFFF0},
    {"data RVA in no section", [](const Landmarks& at) { return at.dataEntry; }, 4, 0xFFFFFFF0},
    {"data size past its section", [](const Landmarks& at) { return at.dataEntry + 4; }, 4,
     0xFFFFFFFF},
    {"data size short of the fixed info", [](const Landmarks& at) { return at.dataEntry + 4; }, 4,
     40},
    {"wLength past the data", [](const Landmarks& at) { return at.versionBlock; }, 2, 0xFFFF},
    {"wLength short of the fixed info", [](const Landmarks& at) { return at.versionBlock; }, 2, 16},
    {"no fixed info", [](const Landmarks& at) { return at.versionBlock + 2; }, 2, 0},
    {"another key", [](const Landmarks& at) { return at.versionBlock + 6; }, 2, 'W'},
    {"wrong signature", [](const Landmarks& at) { return at.fixedInfo; }, 4, 0xFEEF04BE},
};

TEST_P(DamagedCopies, OutOfRangeFieldsReturnNothing) {
    for (const Overwrite& overwrite : kOverwrites) {
        std::vector<std::uint8_t> bytes = good_;
        const std::size_t field = overwrite.field(at_);
        const std::uint32_t original = Little(bytes, field, overwrite.width);
        const std::uint32_t value = overwrite.toggle ? original ^ overwrite.value : overwrite.value;
        // An overwrite that changes nothing would leave a good image, and the failure would then
        // wrongly point at the reader.
        ASSERT_NE(original, value) << overwrite.what;
        PutLittle(bytes, field, overwrite.width, value);
        EXPECT_EQ(ReadCopy(bytes), std::nullopt) << overwrite.what;
    }
}

// Any single damaged byte either stops the read or leaves the answer intact, except inside the
// version words themselves, which must then come back exactly as damaged.
TEST_P(DamagedCopies, FlippedBytesNeverYieldAWrongVersion) {
    const std::size_t versionWords = at_.fixedInfo + 8;
    // 0xFF inverts the whole byte; 0x80 changes only its top bit, a smaller change in value.
    for (const std::uint8_t mask : {0xFF, 0x80}) {
        for (std::size_t offset = 0; offset < good_.size(); ++offset) {
            std::vector<std::uint8_t> bytes = good_;
            bytes[offset] ^= mask;
            const auto read = ReadCopy(bytes);
            if (offset >= versionWords && offset < versionWords + 8) {
                // The reader cannot tell a damaged version word from a real one, so the expected
                // pair is taken from the damaged bytes. With mask 0xFF on the first of them,
                // 0x00010002 becomes 0x000100FD.
                ASSERT_EQ(read, std::make_pair(Little(bytes, versionWords, 4),
                                               Little(bytes, versionWords + 4, 4)))
                    << "offset " << offset;
            } else if (read) {
                ASSERT_EQ(read, version_) << "offset " << offset << " mask " << int{mask};
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VersionResource, DamagedCopies,
                         ::testing::Values("version_1_2_3_4_x64.exe", "version_1_2_3_4_x86.exe"),
                         [](const auto& info) {
                             // Test names may not contain the dots of the file names, so the index
                             // picks a plain name; 0 is the x64 fixture.
                             return std::string(info.index == 0 ? "Pe32Plus" : "Pe32");
                         });

}  // namespace
