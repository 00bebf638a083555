/*
 * Drives a BackgroundDownloader against a local HTTP server and checks its state, its progress,
 * its results and the files it leaves. The fixture serves random bodies and hands back a
 * DownloadItem for each; the tests start one item or a list and wait for the end, or for a byte
 * count or progress to be reached. Served stalls hold a transfer at a known byte, so that
 * stopping, replacing or measuring it does not depend on the speed of the machine.
 */
#include <gtest/gtest.h>

#include "DownloadTestSupport.h"
#include "tests/support/LocalServer.h"
#include "updatemanager/src/download/BackgroundDownloader.h"
#include "updatemanager/src/download/FileChecks.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;
using TestSupport::Behaviour;
using TestSupport::LocalServer;

constexpr std::int64_t chunk = 8192;

class BackgroundDownloaderTest : public testing::Test {
protected:
    // Publishes a body under the file's name and describes it by URL, destination, MD5 and size.
    // The body is also kept in `bodies` for comparing with the file on disk, and `hash` is what
    // SkipHash later matches.
    DownloadItem Serve(const std::string& name, std::size_t size, Behaviour behaviour = {},
                       const std::string& hash = "") {
        const std::string body = RandomBody(size, static_cast<unsigned>(size));
        server.Serve("/" + name, body, behaviour);
        bodies[name] = body;
        return {server.Url("/" + name),
                (folder / name).string(),
                Md5(body),
                "",
                static_cast<std::int64_t>(size),
                0,
                hash};
    }
    std::size_t RequestsFor(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& request : server.Requests()) count += request.target == "/" + name;
        return count;
    }

    // Declared first and so destroyed last: the folder outlasts the downloader that writes into
    // it.
    TempFolder folder;
    std::map<std::string, std::string> bodies;
    BackgroundDownloader downloader;
    LocalServer server;  // destroyed first, which ends any stall the downloader waits on
};

TEST_F(BackgroundDownloaderTest, ListDownloadsEveryFileInOrderWithItsResults) {
    Behaviour named;
    named.contentDisposition = "attachment; filename=\"part.zip\"";
    const std::vector<DownloadItem> items = {Serve("a.bin", 20000, {}, "ha"),
                                             Serve("b.bin", 30000, named, "hb")};
    downloader.StartDownloads(items);
    ASSERT_EQ(WaitForEnd(downloader), Completed);
    EXPECT_DOUBLE_EQ(downloader.GetProgress(), 1.0);
    EXPECT_EQ(downloader.GetChecksums(),
              (std::vector<std::string>{Md5(bodies["a.bin"]), Md5(bodies["b.bin"])}));
    // The name in the Content-Disposition header decides the reported extension, so b.bin counts
    // as .zip although it is still stored at its destination b.bin.
    EXPECT_EQ(downloader.GetExtensions(), (std::vector<std::string>{".bin", ".zip"}));
    EXPECT_EQ(ReadFile(folder / "b.bin"), bodies["b.bin"]);
}

TEST_F(BackgroundDownloaderTest, ProgressIsWeightedByExpectedSizes) {
    // The second file stalls at half, on a chunk boundary, where its progress is exactly 0.5.
    Behaviour halfThenStall;
    halfThenStall.stallAfterBytes = 3 * chunk;
    halfThenStall.stall = std::chrono::minutes(5);
    const std::vector<DownloadItem> items = {Serve("1.bin", 2 * chunk),
                                             Serve("2.bin", 6 * chunk, halfThenStall),
                                             Serve("3.bin", 12 * chunk)};
    downloader.StartDownloads(items);
    // The first file alone gives 2/20 = 0.1 and the stall point (2 + 3)/20 = 0.25, so the wait
    // ends once the second file has reached its stall.
    ASSERT_TRUE(WaitUntil([&] { return downloader.GetProgress() >= 0.25; }));
    // A plain mean over the three files would be (1 + 0.5 + 0)/3 = 0.5 instead of 0.25.
    EXPECT_DOUBLE_EQ(downloader.GetProgress(), (2 + 6 * 0.5) / 20.0);
    EXPECT_EQ(downloader.GetState(), Running);
}

TEST_F(BackgroundDownloaderTest, StopDuringTransferPausesAndKeepsThePartialFile) {
    Behaviour stall;
    stall.stallAfterBytes = 5 * chunk;
    stall.stall = std::chrono::seconds(2);
    const DownloadItem item = Serve("big.bin", 40 * chunk, stall);
    downloader.Download(item, true);
    ASSERT_TRUE(WaitUntil([&] { return downloader.GetCurrentBytes() >= 5 * chunk; }));
    // The state and the file size are read straight afterwards, so Stop may return only when the
    // transfer has ended and its bytes are in the file.
    downloader.Stop();
    EXPECT_EQ(downloader.GetState(), Paused);
    EXPECT_EQ(GetFileSizeOrZero(item.destination), downloader.GetCurrentBytes());
    EXPECT_LT(downloader.GetCurrentBytes(), 40 * chunk);
}

TEST_F(BackgroundDownloaderTest, NewDownloadStopsTheRunningOneFirst) {
    Behaviour stall;
    stall.stallAfterBytes = 2 * chunk;
    stall.stall = std::chrono::seconds(2);
    // Larger than what one read takes after the stall: the stop comes before the end.
    const DownloadItem slow = Serve("slow.bin", 100 * chunk, stall);
    const DownloadItem quick = Serve("quick.bin", 1000);
    downloader.Download(slow, true);
    ASSERT_TRUE(WaitUntil([&] { return downloader.GetCurrentBytes() >= 2 * chunk; }));
    // No Stop comes before this: Download itself has to end the slow transfer, and the Completed
    // awaited next belongs to the quick one.
    downloader.Download(quick, true);
    EXPECT_EQ(WaitForEnd(downloader), Completed);
    EXPECT_EQ(ReadFile(quick.destination), bodies["quick.bin"]);
    EXPECT_LT(GetFileSizeOrZero(slow.destination), 100 * chunk);
}

TEST_F(BackgroundDownloaderTest, SkippedComponentsAreNotFetched) {
    const std::vector<DownloadItem> items = {Serve("a.bin", 1000, {}, "ha"),
                                             Serve("b.bin", 1000, {}, "hb"),
                                             Serve("c.bin", 1000, {}, "hc")};
    downloader.SkipHash("hb");
    downloader.StartDownloads(items);
    ASSERT_EQ(WaitForEnd(downloader), Completed);
    EXPECT_EQ(RequestsFor("a.bin") + RequestsFor("c.bin"), 2u);
    EXPECT_EQ(RequestsFor("b.bin"), 0u);
    // A skipped item is left out of the queue altogether, not kept there as done.
    EXPECT_EQ(downloader.GetQueue().size(), 2u);

    // The skip list was used up by that start.
    std::filesystem::remove_all(folder.path);
    // The second start must find an existing folder but none of the files fetched by the first.
    std::filesystem::create_directories(folder.path);
    downloader.StartDownloads(items);
    ASSERT_EQ(WaitForEnd(downloader), Completed);
    EXPECT_EQ(RequestsFor("b.bin"), 1u);
}

TEST_F(BackgroundDownloaderTest, EverythingSkippedCompletesWithNothingToFetch) {
    const std::vector<DownloadItem> items = {Serve("a.bin", 1000, {}, "ha")};
    downloader.SkipHash("ha");
    downloader.StartDownloads(items);
    // A list whose items are all skipped ends as Completed, whereas an empty list leaves the
    // downloader Idle.
    ASSERT_EQ(WaitForEnd(downloader), Completed);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(downloader.GetQueue().empty());
}

TEST_F(BackgroundDownloaderTest, EmptyListChangesNothing) {
    downloader.StartDownloads({});
    EXPECT_EQ(downloader.GetState(), Idle);
    EXPECT_EQ(downloader.GetProgress(), 0.0);
}

// A link the updater does not fetch ends at once as a failed download, never as a wait.
TEST_F(BackgroundDownloaderTest, LinksOfOtherSchemesFailWithoutAFetch) {
    // The scheme is recognised whatever its case, and also without the two slashes, as in "Ftp:x".
    for (const char* url : {"ftp://127.0.0.1/x.exe", "FTP://127.0.0.1/x.exe", "Ftp:x",
                            "file:///etc/passwd", "gopher://127.0.0.1/x.exe"}) {
        downloader.Download({url, (folder / "x.exe").string(), "", "", 100, 0, ""}, true);
        // After Stop the state is settled, and it must still be Failed: stopping turns a running
        // transfer into Paused, but not one that has already failed.
        downloader.Stop();
        EXPECT_EQ(downloader.GetState(), Failed) << url;
        EXPECT_FALSE(std::filesystem::exists(folder / "x.exe")) << url;
    }
}

TEST_F(BackgroundDownloaderTest, PartialFileShowsItsProgressAtOnce) {
    // An ftp URL starts no transfer, so the progress stays what the start computed.
    const DownloadItem item = {
        "ftp://127.0.0.1/p.bin", (folder / "p.bin").string(), "", "", 1000, 0, ""};
    // 500 bytes on disk of the 1000 expected give 0.5, although the item itself records no bytes
    // as downloaded.
    WriteFile(item.destination, std::string(500, 'x'));
    downloader.Download(item, true);
    EXPECT_DOUBLE_EQ(downloader.GetProgress(), 0.5);
}

}  // namespace
}  // namespace Velmora::UpdateManager
