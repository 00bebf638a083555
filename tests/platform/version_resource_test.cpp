#include "platform/system/version_resource.h"

#include <gtest/gtest.h>

#include "tests/platform/VersionResourceTestSupport.h"

namespace {

using namespace VersionResourceTest;
using Velmora::Platform::ReadFixedFileVersion;

struct GoodFixture {
    const char* file;
    std::uint32_t fileVersionMS;
    std::uint32_t fileVersionLS;
};

class ReadsFixtureVersion : public ::testing::TestWithParam<GoodFixture> {};

TEST_P(ReadsFixtureVersion, ReturnsBothVersionWords) {
    const GoodFixture& fixture = GetParam();
    EXPECT_EQ(Words(ReadFixedFileVersion(Fixture(fixture.file))),
              std::make_pair(fixture.fileVersionMS, fixture.fileVersionLS));
}

INSTANTIATE_TEST_SUITE_P(VersionResource, ReadsFixtureVersion,
                         ::testing::Values(
                             // PE32+ and PE32 place the data directories at different offsets.
                             GoodFixture{"version_1_2_3_4_x64.exe", 0x00010002, 0x00030004},
                             GoodFixture{"version_1_2_3_4_x86.exe", 0x00010002, 0x00030004},
                             // Other resource types (one of them named) precede the version type;
                             // 40000 uses the top bit of its 16-bit half.
                             GoodFixture{"version_1_2_40000_4_x64.exe", 0x00010002, 0x9C400004}));

TEST(VersionResource, ReturnsNothingForFilesWithoutOne) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path empty = scratch.path() / "empty.exe";
    WriteBytes(empty, nullptr, 0);
    const fs::path dosOnly = scratch.path() / "dos_only.exe";
    const std::vector<std::uint8_t> goodBytes = ReadBytes(Fixture("version_1_2_3_4_x64.exe"));
    WriteBytes(dosOnly, goodBytes.data(), 64);

    const fs::path cases[] = {
        Fixture("no_version_x64.exe"),    // resources, none of them a version
        Fixture("no_resources_x64.exe"),  // no resource directory at all
        TestSupport::ThisProgramPath(),   // this program: ELF, or PE without a version
        scratch.path() / "missing.exe",
        scratch.path(),  // a folder
        empty,
        dosOnly,  // e_lfanew points past the end
    };
    for (const fs::path& file : cases) {
        EXPECT_EQ(Words(ReadFixedFileVersion(file)), std::nullopt) << file;
    }
}

}  // namespace
