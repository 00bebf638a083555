/*
 * Drives the engine through broken, finished and failed downloads and checks what the next launch
 * does with the file already on disk, judging by the Range headers the server received. The waits
 * and the limit on restarts live apart, in DownloadRestarts, which is told of each break and asked
 * when a restart is due; two tests run it alone with made-up times. The last test joins both: the
 * engine reports the break, the rules decide, and the caller launches again.
 */
#include "EngineTestSupport.h"
#include "updatemanager/src/download/DownloadRestarts.h"
#include "updatemanager/src/download/FileChecks.h"

namespace EngineTests {
namespace {

using Texts = std::vector<std::string>;
using namespace std::chrono_literals;
using Clock = DownloadRestarts::Clock;

const ProductKey synth{"synth", "soft"};
// The tests' own copy of the number, so that a different overlap in the engine shows as a failed
// Range check.
constexpr std::int64_t resumeOverlap = 32768;

class DownloadRestartTest : public EngineTest {
protected:
    // A second engine shares the folders and the server but not the first one's memory, so its
    // status shows what can be told from the disk alone, as after a restart of the program. It is
    // gone again before the caller goes on.
    ProductStatus StatusSeenByAnotherEngine() {
        const std::unique_ptr<UpdateManager> other = MakeEngine();
        other->AddProduct(ScannedProduct(synth, "synth", "1.0", ""));
        return other->GetProduct(synth).installer.status;
    }

    // False means the wait ran out. True says only that the download is no longer in progress, so
    // callers check which status it ended in.
    bool DownloadUntilItEnds() {
        return TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress);
    }

    const std::filesystem::path file = downloads / "synth.bin";
};

// The server closes after 100000 of 200000 bytes. The same break is Interrupted to the engine that
// saw it and Paused to one that finds only the partial file.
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
    // Measured rather than taken as 100000, since fewer bytes may have reached the disk. With all
    // of them there, the second request would start at 100000 - 32768 = 67232.
    const std::int64_t partial = GetFileSizeOrZero(file);
    ASSERT_GT(partial, resumeOverlap);
    EXPECT_EQ(StatusSeenByAnotherEngine(), ProductStatus::DownloadPaused);

    // Nothing is being transferred any more; the stop only turns Interrupted into Paused and must
    // leave the partial file for the resume below.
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
    // Together with a file of the recorded size, this record makes the engine take the download as
    // complete, with no request for the file.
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
    // Checked before the first tick: the old record has to go at the launch, or it would still
    // vouch for a file that is being replaced.
    EXPECT_FALSE(std::filesystem::exists(downloads / "synth.bin.confirm"));
    ASSERT_TRUE(DownloadUntilItEnds());
    EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);
    const auto requests = RequestsFor("/files/synth.bin");
    ASSERT_EQ(requests.size(), 1u);
    // The old file is whole, yet a forced launch must not resume from it.
    EXPECT_EQ(requests[0].headers.count("range"), 0u);
}

// The bad file already has its full 100000 bytes, so resuming would keep the wrong content. After
// DownloadError a launch without the force flag is accepted and asks for the whole file.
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

TEST(DownloadRestartsTest, WaitsDoubleFromHalfASecondAndFiveRestartsWithoutProgressAreAll) {
    DownloadRestarts restarts;
    // Starts at the clock's epoch and is moved by hand, so no real time passes in the test.
    Clock::time_point now;
    for (const std::chrono::milliseconds wait : {500ms, 1000ms, 2000ms, 4000ms, 8000ms}) {
        SCOPED_TRACE(wait.count());
        ASSERT_TRUE(restarts.Broke(0.4, now));
        // Told again while the restart waits: still the same one restart.
        EXPECT_TRUE(restarts.Broke(0.4, now + 1ms));
        // Due exactly at the end of the wait, not 1 ms earlier, and handed out once: the second
        // question at the same moment gets false, so one break can't cause two launches.
        EXPECT_FALSE(restarts.RestartDue(now + wait - 1ms));
        EXPECT_TRUE(restarts.RestartDue(now + wait));
        EXPECT_FALSE(restarts.RestartDue(now + wait));
        now += wait;
    }
    // The sixth break at the same point is refused, and no restart is left pending, however late
    // one asks.
    EXPECT_FALSE(restarts.Broke(0.4, now));
    EXPECT_FALSE(restarts.RestartDue(now + 1h));
}

// Each case first uses up the five restarts at 0.4, then breaks a sixth time. Only a break beyond
// 0.4, or a Reset in between, earns another restart.
TEST(DownloadRestartsTest, ProgressBeyondTheFurthestBreakStartsTheCountAgain) {
    struct Case {
        const char* name;
        double sixthBreak;
        bool reset;
        bool restarts;
    };
    const Case cases[] = {
        {"at the same point", 0.4, false, false},
        {"short of it", 0.3, false, false},
        {"beyond it", 0.41, false, true},
        {"after the download was seen going on", 0.4, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRestarts restarts;
        Clock::time_point now;
        for (int restart = 0; restart < DownloadRestarts::maxDownloadRestarts; ++restart) {
            ASSERT_TRUE(restarts.Broke(0.4, now));
            // 8 s is the longest wait, so the restart is due whichever of the five it is.
            now += 8s;
            ASSERT_TRUE(restarts.RestartDue(now));
        }
        if (c.reset) restarts.Reset();
        ASSERT_EQ(restarts.Broke(c.sixthBreak, now), c.restarts);
        // A count started again waits as the first restart does.
        EXPECT_EQ(restarts.RestartDue(now + 500ms), c.restarts);
    }
}

// The engine and the restart rules without a window, on a clock of the test's own: a download
// that breaks off at the same point every time is given up after five restarts, one that gets
// further each time goes on until it is complete.
TEST_F(DownloadRestartTest, BrokenDownloadsAreRestartedByTheRules) {
    struct Case {
        const char* name;
        std::uint64_t bytesPerAttempt;
        int restarts;
        ProductStatus end;
    };
    // Each resumed attempt starts 32768 bytes before the end of the partial file.
    const Case cases[] = {
        {"no further", 1000, 5, ProductStatus::DownloadInterrupted},
        {"further each time", 50000, 9, ProductStatus::InstallerAvailable},
    };
    const std::string body = RandomBody(200000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name for each case keeps its partial file and its request count apart from the
        // other's.
        const std::string name = "synth-" + std::to_string(c.bytesPerAttempt) + ".bin";
        Behaviour cutOff;
        cutOff.closeAfterBytes = c.bytesPerAttempt;
        Publish("synth", "2.0", name, body, cutOff);
        StartEngine();
        AddProduct(synth, "1.0");
        ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
        DownloadRestarts restarts;
        Clock::time_point now;
        int restarted = 0;
        // Ends on a timeout, on a complete or failed download, or by the break below once the
        // rules refuse another restart.
        while (DownloadUntilItEnds() && (Status(synth) == ProductStatus::DownloadInterrupted ||
                                         Status(synth) == ProductStatus::DownloadPaused)) {
            if (!restarts.Broke(engine->GetProduct(synth).downloader->GetProgress(), now)) break;
            now += 8s;
            ASSERT_TRUE(restarts.RestartDue(now));
            ASSERT_TRUE(engine->LaunchDownload(synth, 0));
            ++restarted;
        }
        // With 50000 bytes an attempt, each restart gains 50000 - 32768 = 17232. After 8 restarts
        // the file has 187856 bytes; the ninth needs 44912 more from its starting point and
        // completes. With 1000 bytes the partial file is shorter than the overlap, so no attempt
        // gets further.
        EXPECT_EQ(restarted, c.restarts);
        EXPECT_EQ(Status(synth), c.end);
        // The first launch is a request too: 6 requests in the first case, 10 in the second.
        EXPECT_EQ(RequestsFor("/files/" + name).size(), c.restarts + 1u);
    }
}

}  // namespace
}  // namespace EngineTests
