/*
 * Checks which certificate tables at the end of a PE file the layout reader accepts, and the
 * offsets it reports for them. Certificate builds one table entry, WithTable appends a table to an
 * image and points the headers at it, and the lambdas in the first test combine the two into good
 * and damaged files. Each variant is built on a 64-bit and a 32-bit fixture and passed to
 * ReadAuthenticodeLayout as a reader and a size. The second test takes an accepted layout and lets
 * the signature inside it, or the reading itself, fail.
 */
#include "trust/authenticode_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "tests/trust/authenticode_test_files.h"
#include "trust/authenticode_signature.h"

namespace Velmora::Trust {

using namespace Velmora::Platform;
namespace {

using namespace std::string_literals;
using namespace AuthenticodeTestFiles;

// A file that cannot be opened gives an empty string, not an error, hence the check for emptiness
// in the first test.
std::string Fixture(const char* name) {
    std::ifstream stream(std::filesystem::path(PE_FIXTURES_DIR) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// A WIN_CERTIFICATE around `der`: its length covers the padding to 8 unless given, and the
// padding follows when `padded`.
std::string Certificate(const std::string& der, std::uint32_t length = 0, bool padded = true) {
    const std::size_t used = 8 + der.size();
    // Rounds up to the next multiple of 8: a 5-byte signature takes 8 + 5 = 13 bytes with its
    // header and becomes 16.
    const std::size_t withPadding = (used + 7) / 8 * 8;
    std::string entry(8, '\0');
    // A `length` of 0 means "work it out", so this helper cannot build an entry that claims a
    // length of 0.
    Put(entry, 0, 4, length != 0 ? length : static_cast<std::uint32_t>(withPadding));
    // Revision 2.0, followed by the type for PKCS #7 signed data. The rows below that change
    // either field expect a refusal.
    Put(entry, 4, 2, 0x0200);
    Put(entry, 6, 2, 0x0002);
    entry += der;
    if (padded) entry.resize(withPadding, '\0');
    return entry;
}

// `image` padded to 8 bytes with `table` appended as its certificate table.
std::string WithTable(std::string image, const std::string& table) {
    // `image` is a copy, so the caller's bytes stay as they were and can serve for the next case.
    image.resize((image.size() + 7) / 8 * 8, '\0');
    const std::size_t entry = SecurityEntry(image);
    // Unlike the other data directories, this one holds an offset in the file, not an address in
    // memory. The size must be the table's actual length, as the table runs to the end of the
    // file.
    Put(image, entry, 4, static_cast<std::uint32_t>(image.size()));
    Put(image, entry + 4, 4, static_cast<std::uint32_t>(table.size()));
    return image + table;
}

// The `s` suffix matters: without it the string would end at the zero byte.
const std::string kDer = "\x30\x03\x02\x01\x00"s;  // 13 bytes with the header: 3 of padding
// 0x80 is the smallest length that needs the long form, so this is the shortest signature for
// which that form is right.
const std::string kLongFormDer = "\x30\x81\x80"s + std::string(0x80, '\x05');

// The layout is read from the headers, for 32- and 64-bit images alike; a table holding more
// than its one WIN_CERTIFICATE and the padding after it, or anything it cannot bound, is refused.
TEST(AuthenticodeLayout, AcceptsOnlyATableOfOneCertificateAndItsPadding) {
    using Edit = std::function<std::string(const std::string&)>;
    struct Case {
        const char* name;
        Edit make;
        // Doubles as the expected outcome: the layout has to be present exactly when this is not
        // 0.
        std::uint64_t signatureSize;  // 0: refused
    };
    const auto table = [](const std::string& entry) {
        // Captured by value because the entry passed in is a temporary that is gone by the time
        // the case runs.
        return [entry](const std::string& image) { return WithTable(image, entry); };
    };
    // A good file, then one field changed: at `at` from the table's start, or in the headers.
    const auto changed = [](std::size_t at, std::size_t width, std::uint32_t value) {
        // Offsets from the table's start: 0 is the length, 4 the revision, 6 the type, 8 and 9 the
        // signature's tag and length, and 13 to 15 the padding of kDer.
        return [=](const std::string& image) {
            std::string bytes = WithTable(image, Certificate(kDer));
            Put(bytes, TableOffset(bytes) + at, width, value);
            return bytes;
        };
    };
    const auto header = [](std::function<std::size_t(const std::string&)> where, std::size_t width,
                           std::uint32_t value) {
        // `where` is asked on the finished file, so it can follow the header fields that WithTable
        // has just set.
        return [=](const std::string& image) {
            std::string bytes = WithTable(image, Certificate(kDer));
            Put(bytes, where(bytes), width, value);
            return bytes;
        };
    };
    // The field at 0x3C gives the PE header's position; 4 bytes of signature and 20 of COFF header
    // come before the optional header.
    const auto optionalHeader = [](const std::string& image) { return Get32(image, 0x3C) + 24; };
    const auto directoryCount = [=](const std::string& image) {
        // The certificate table is the fifth directory. Four entries of 8 bytes lie before it, and
        // before those the 4-byte count, which therefore must be at least 5.
        return SecurityEntry(image) - 4 * 8 - 4;
    };
    // The good file's table is 16 bytes, so a length of 24 reaches past it, 4 is less than the
    // header's own 8, and 12 cuts off the last of the 13 bytes used. A signature length of 0x10
    // claims 18 bytes where 8 are left. Lengths of 13 and 16 are both accepted, as the padding may
    // or may not be counted.
    const Case cases[] = {
        {"one certificate, padded", table(Certificate(kDer)), kDer.size()},
        {"its length without the padding", table(Certificate(kDer, 13)), kDer.size()},
        {"no padding at all", table(Certificate(kDer, 13, false)), kDer.size()},
        {"long-form DER length", table(Certificate(kLongFormDer)), kLongFormDer.size()},
        {"no table", [](const std::string& image) { return image; }, 0},
        {"bytes after the table",
         [](const std::string& image) { return WithTable(image, Certificate(kDer)) + "data"; }, 0},
        {"a second certificate", table(Certificate(kDer) + Certificate(kDer)), 0},
        {"length over its padding, table alike",
         [](const std::string& image) {
             return WithTableGrown(WithTable(image, Certificate(kDer)), "write C:\\x\n", true);
         },
         0},
        {"table over the certificate's padding",
         [](const std::string& image) {
             return WithTableGrown(WithTable(image, Certificate(kDer)), std::string(8, '\0'),
                                   false);
         },
         0},
        {"length over the table", changed(0, 4, 24), 0},
        {"length under its header", changed(0, 4, 4), 0},
        {"length under the signature", table(Certificate(kDer, 12)), 0},
        {"padding not zero", changed(15, 1, 1), 0},
        {"revision 1.0", changed(4, 2, 0x0100), 0},
        {"X.509 certificate type", changed(6, 2, 0x0001), 0},
        {"not a sequence", changed(8, 1, 0x31), 0},
        {"indefinite DER length", table(Certificate("\x30\x80\x02\x01\x00\x00\x00"s)), 0},
        {"long form for a short length", table(Certificate("\x30\x81\x03\x02\x01\x00"s)), 0},
        {"long form with a leading zero",
         table(Certificate("\x30\x82\x00\x80"s + std::string(0x80, '\x05'))), 0},
        {"DER longer than the certificate", changed(9, 1, 0x10), 0},
        {"signature over the size limit",
         table(Certificate("\x30\x83\x10\x00\x00"s + std::string(0x100000, '\x05'))), 0},
        {"DER length beyond 32 bits", table(Certificate("\x30\x85\x01\x00\x00\x00\x00"s)), 0},
        {"table beyond the file", header(SecurityEntry, 4, 0xFFFFFFF8), 0},
        {"table size beyond the file",
         header([](auto& i) { return SecurityEntry(i) + 4; }, 4, 0xFFFFFFFF), 0},
        {"table cut short",
         [](const std::string& image) {
             const std::string bytes = WithTable(image, Certificate(kDer));
             return bytes.substr(0, bytes.size() - 4);
         },
         0},
        {"only four data directories", header(directoryCount, 4, 4), 0},
        {"optional header too short for the entry",
         header([](auto& i) { return Get32(i, 0x3C) + 20; }, 2, 0x80), 0},
        {"unknown optional header", header(optionalHeader, 2, 0x107), 0},
        {"PE header beyond the file", header([](auto&) { return 0x3C; }, 4, 0xFFFFFFF0), 0},
    };
    // The directories start at different offsets in 64- and 32-bit optional headers, so each case
    // has to hold for both.
    for (const char* fixture : {"no_resources_x64.exe", "version_1_2_3_4_x86.exe"}) {
        const std::string image = Fixture(fixture);
        ASSERT_FALSE(image.empty()) << fixture;
        for (const Case& c : cases) {
            const std::string name = std::string(fixture) + ", " + c.name;
            const std::string bytes = c.make(image);
            const std::optional<AuthenticodeLayout> layout =
                ReadAuthenticodeLayout(ReaderOf(bytes), bytes.size());
            ASSERT_EQ(layout.has_value(), c.signatureSize != 0) << name;
            if (!layout) continue;
            // Worked out from the untouched image, not read from the headers, so that it is
            // independent of what the reader relied on.
            const std::uint64_t tableOffset = (image.size() + 7) / 8 * 8;
            EXPECT_EQ(layout->tableOffset, tableOffset) << name;
            EXPECT_EQ(layout->tableSize, bytes.size() - tableOffset) << name;
            EXPECT_EQ(layout->signatureOffset, tableOffset + 8) << name;
            EXPECT_EQ(layout->signatureSize, c.signatureSize) << name;
        }
    }
}

// What the layout admits is still no signature unless it is PKCS #7 signed data; a read error
// is a refusal too.
TEST(AuthenticodeLayout, UnreadableOrNonSignatureContentIsRefused) {
    const std::string bytes = WithTable(Fixture("no_resources_x64.exe"), Certificate(kDer));
    // Makes sure that the layout is accepted, so the refusal in the next line comes from the
    // signature's content: well-formed DER, but no signed data.
    ASSERT_TRUE(ReadAuthenticodeLayout(ReaderOf(bytes), bytes.size()));
    EXPECT_FALSE(ReadAuthenticodeSignature(ReaderOf(bytes), bytes.size()));
    const std::uint64_t table = TableOffset(bytes);
    const ReadAt failing = [&](std::uint64_t offset, char* buffer, std::size_t size) {
        // Reads that start before the table still work, so the headers are understood and the
        // failure strikes when the table itself is read.
        return offset >= table ? -1 : ReaderOf(bytes)(offset, buffer, size);
    };
    EXPECT_FALSE(ReadAuthenticodeLayout(failing, bytes.size()));
}

}  // namespace
}  // namespace Velmora::Trust
