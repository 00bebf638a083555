#include <gtest/gtest.h>

#include <algorithm>

#include "platform/system/version_resource.h"
#include "tests/platform/VersionResourceTestSupport.h"

namespace {

using namespace VersionResourceTest;
using Velmora::Platform::ReadFixedFileVersion;

// The system hands back the root block of a version resource whatever it holds; only its
// signature marks it as fixed file information.
TEST(VersionResourceWin, ABlockWithoutTheSignatureIsNoVersion) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    std::vector<std::uint8_t> bytes = ReadBytes(Fixture("version_1_2_3_4_x64.exe"));
    const std::uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
    const auto found =
        std::search(bytes.begin(), bytes.end(), std::begin(signature), std::end(signature));
    ASSERT_NE(found, bytes.end());
    const fs::path copy = scratch.path() / "copy.exe";
    WriteBytes(copy, bytes.data(), bytes.size());
    ASSERT_EQ(Words(ReadFixedFileVersion(copy)), std::make_pair(0x00010002u, 0x00030004u));

    *found ^= 0x01;
    WriteBytes(copy, bytes.data(), bytes.size());
    EXPECT_EQ(Words(ReadFixedFileVersion(copy)), std::nullopt);
}

// Windows finds a version resource by its number (1) only; the POSIX reader also takes one
// named by a string, as this fixture's is.
TEST(VersionResourceWin, AVersionResourceNamedByAStringIsNotFound) {
    EXPECT_EQ(Words(ReadFixedFileVersion(Fixture("version_256_2_3_4_x64.exe"))), std::nullopt);
}

}  // namespace
