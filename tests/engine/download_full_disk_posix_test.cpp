// A download that fills the disk ends as a failed download that says so, without a restart into
// the same failure; it keeps its partial file, so that with room made the next run goes on from
// where it stopped. The Downloads folder is a small tmpfs of its own.
#include "EngineTestSupport.h"
#include "tests/support/SmallDisk.h"
#include "updatemanager/src/download/FileChecks.h"

namespace EngineTests {
namespace {

const ProductKey synth{"synth", "soft"};
constexpr std::int64_t resumeOverlap = 32768;

class DownloadFullDiskTest : public EngineTest {
protected:
    DownloadFullDiskTest() { std::filesystem::create_directories(downloads); }

    const std::filesystem::path file = downloads / "synth.bin";
    const std::filesystem::path record = std::filesystem::path(file) += ".partial";
};

TEST_F(DownloadFullDiskTest, FailsWithTheSystemsReasonAndGoesOnOnceThereIsRoom) {
    TestSupport::OnSmallDisk(downloads, "size=4m", [&] {
        // About 1 MiB is left for a file of 2 MiB.
        const std::filesystem::path filler = downloads / "other.bin";
        WriteFile(filler, std::string(3 * 1024 * 1024, 'x'));
        const std::string body = RandomBody(2 * 1024 * 1024);
        Behaviour tagged;
        tagged.headers = {{"ETag", "\"v1\""}};
        Publish("synth", "2.0", "synth.bin", body, tagged);

        RunUntilTheDownloadEnds(synth);
        EXPECT_EQ(Status(synth), ProductStatus::DownloadError);
        EXPECT_EQ(LogLinesWith("cannot write the file: error 28 (No space left on device)").size(),
                  1u);
        EXPECT_TRUE(LogLinesWith("Bad checksum").empty());
        EXPECT_TRUE(LogLinesWith("The size of").empty());
        EXPECT_EQ(RequestsFor("/files/synth.bin").size(), 1u) << "restarted into the same failure";
        const std::int64_t partial = GetFileSizeOrZero(file);
        EXPECT_GT(partial, resumeOverlap);
        EXPECT_EQ(ReadFile(file), body.substr(0, static_cast<std::size_t>(partial)));
        ASSERT_TRUE(std::filesystem::exists(record));

        std::filesystem::remove(filler);
        RunUntilTheDownloadEnds(synth);
        EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);
        EXPECT_EQ(ReadFile(file), body);
        const auto requests = RequestsFor("/files/synth.bin");
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].headers.at("range"),
                  "bytes=" + std::to_string(partial - resumeOverlap) + "-");
    });
}

}  // namespace
}  // namespace EngineTests
