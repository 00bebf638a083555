#include "EngineTestSupport.h"
#include "updatemanager/src/download/FileChecks.h"

namespace EngineTests {
namespace {

using Texts = std::vector<std::string>;

const ProductKey synth{"synth", "soft"};
constexpr std::int64_t resumeOverlap = 32768;

class DownloadRestartTest : public EngineTest {
protected:
    ProductStatus StatusSeenByAnotherEngine() {
        const std::unique_ptr<UpdateManager> other = MakeEngine();
        other->AddProduct(ScannedProduct(synth, "synth", "1.0", ""));
        return other->GetProduct(synth).installer.status;
    }

    bool DownloadUntilItEnds() {
        return TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress);
    }

    const std::filesystem::path file = downloads / "synth.bin";
};

TEST_F(DownloadRestartTest, CutOffDownloadResumesFromThePartialFile) {
    const std::string body = RandomBody(200000);
    Behaviour cutOff;
    cutOff.closeAfterBytes = 100000;
    Publish("synth", "2.0", "synth.bin", body, cutOff);
    StartEngine();
    AddProduct(synth, "1.0");
    ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
    ASSERT_TRUE(DownloadUntilItEnds());
    EXPECT_EQ(Status(synth), ProductStatus::DownloadInterrupted);
    EXPECT_TRUE(events.progress.back().interrupted);
    const std::int64_t partial = GetFileSizeOrZero(file);
    ASSERT_GT(partial, resumeOverlap);
    EXPECT_EQ(StatusSeenByAnotherEngine(), ProductStatus::DownloadPaused);

    ASSERT_TRUE(engine->StopDownload(synth));
    EXPECT_EQ(Status(synth), ProductStatus::DownloadPaused);
    server.Serve("/files/synth.bin", body);
    ASSERT_TRUE(engine->LaunchDownload(synth, 0));
    ASSERT_TRUE(DownloadUntilItEnds());
    EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);
    EXPECT_EQ(ReadFile(file), body);
    const auto requests = RequestsFor("/files/synth.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.count("range"), 0u);
    EXPECT_EQ(requests[1].headers.at("range"),
              "bytes=" + std::to_string(partial - resumeOverlap) + "-");
    EXPECT_EQ(StatusSeenByAnotherEngine(), ProductStatus::InstallerAvailable);
}

TEST_F(DownloadRestartTest, CompleteEarlierDownloadIsReplacedOnlyWhenForced) {
    const std::string body = RandomBody(50000);
    Publish("synth", "2.0", "synth.bin", body);
    std::filesystem::create_directories(downloads);
    WriteFile(file, body);
    WriteFile(downloads / "synth.bin.confirm",
              R"({"size": ")" + std::to_string(body.size()) + R"(", "extension": ".bin"})");
    StartEngine();
    AddProduct(synth, "1.0");
    ASSERT_EQ(Status(synth), ProductStatus::InstallerAvailable);

    EXPECT_FALSE(engine->LaunchDownload(synth, 0));
    EXPECT_EQ(LogLinesWith("Attempt to launch download"),
              Texts{"warning update_manager:  Attempt to launch download for synth (soft/synth) "
                    "but status is installer available"});
    EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);

    ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
    EXPECT_FALSE(std::filesystem::exists(downloads / "synth.bin.confirm"));
    ASSERT_TRUE(DownloadUntilItEnds());
    EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);
    const auto requests = RequestsFor("/files/synth.bin");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.count("range"), 0u);
}

TEST_F(DownloadRestartTest, FailedDownloadStartsAgainFromTheFirstByte) {
    const std::string good = RandomBody(100000, 1);
    Publish("synth", "2.0", "synth.bin", good);
    // The same size with other bytes: the checksum fails.
    server.Serve("/files/synth.bin", RandomBody(100000, 2));
    StartEngine();
    AddProduct(synth, "1.0");
    ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
    ASSERT_TRUE(DownloadUntilItEnds());
    ASSERT_EQ(Status(synth), ProductStatus::DownloadError);

    server.Serve("/files/synth.bin", good);
    ASSERT_TRUE(engine->LaunchDownload(synth, 0));
    ASSERT_TRUE(DownloadUntilItEnds());
    EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);
    EXPECT_EQ(ReadFile(file), good);
    const auto requests = RequestsFor("/files/synth.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].headers.count("range"), 0u);
}

}  // namespace
}  // namespace EngineTests
