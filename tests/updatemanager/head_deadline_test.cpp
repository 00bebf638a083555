// A server or a proxy that trickles the head of its answer, a byte now and then, holds no
// transfer: the head must come within one low-speed period, and before the deadline.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "DownloadTestSupport.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/Environment.h"
#include "tests/support/TricklingPeer.h"
#include "updatemanager/src/download/HttpDownload.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;
using TestSupport::TricklingPeer;

// A head that never ends: one header line after another.
std::string EndlessHead() {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int line = 0; line < 1000; ++line) head += "X-Filler-" + std::to_string(line) + ": x\r\n";
    return head;
}

class HeadDeadlineTest : public testing::Test {
protected:
    // Before the log is captured: making the TLS context starts a log of its own.
    static void SetUpTestSuite() { UseTestTls(); }

    void SetUp() override {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
            saved.push_back(std::make_unique<TestSupport::SavedEnvironmentVariable>(name));
            TestSupport::UnsetEnvironmentVariableForTest(name);
        }
    }

    std::vector<std::unique_ptr<TestSupport::SavedEnvironmentVariable>> saved;
    CapturedLog log{"all=debug"};
    const LowSpeedLimit oneSecond{1024, std::chrono::seconds(1)};
};

TEST_F(HeadDeadlineTest, TricklingServerIsGivenUpAfterOneLowSpeedPeriod) {
    TricklingPeer server(EndlessHead(), std::chrono::milliseconds(50));
    HttpDownload transfer(oneSecond);
    transfer.Open(server.Url() + "/setup.exe", {});
    EXPECT_FALSE(transfer.IsAccepted());
    // The downloader restarts a transfer that could not connect, as it does a stalled one.
    EXPECT_EQ(transfer.GetStatus(), HttpDownloadStatus::ConnectionFailed);
    EXPECT_TRUE(log.HasLineWith("the head of the answer did not come within"));
}

TEST_F(HeadDeadlineTest, TricklingServerEndsTheQueryAtItsDeadline) {
    TricklingPeer server(EndlessHead(), std::chrono::milliseconds(50));
    HttpDownload query;
    query.SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(800));
    boost::property_tree::ptree answer;
    EXPECT_FALSE(query.GetJson(server.Url() + "/resources.json", answer, {}));
    EXPECT_EQ(query.GetStatus(), HttpDownloadStatus::ConnectionFailed);
    EXPECT_TRUE(log.HasLineWith("the head of the answer did not come within"));
}

TEST_F(HeadDeadlineTest, TricklingProxyTunnelIsGivenUp) {
    TricklingPeer proxy("HTTP/1.1 200 Connection established\r\n" + EndlessHead().substr(17),
                        std::chrono::milliseconds(50));
    TestSupport::SetEnvironmentVariableForTest("https_proxy", proxy.Url());
    HttpDownload transfer(oneSecond);
    transfer.Open("https://localhost:9/setup.exe", {});
    EXPECT_FALSE(transfer.IsAccepted());
    EXPECT_EQ(transfer.GetStatus(), HttpDownloadStatus::ConnectionFailed);
    EXPECT_TRUE(log.HasLineWith("The proxy " + proxy.Url()));
    EXPECT_TRUE(log.HasLineWith("did not come within"));
}

// A head that comes slowly but whole, in time, is read as any other, and so is its body.
TEST_F(HeadDeadlineTest, SlowHeadThatEndsInTimeIsAccepted) {
    TricklingPeer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                         std::chrono::milliseconds(5));
    HttpDownload transfer(LowSpeedLimit{1, std::chrono::seconds(30)});
    transfer.Open(server.Url() + "/file.txt", {});
    ASSERT_TRUE(transfer.IsAccepted());
    std::ostringstream body;
    while (transfer.HasMoreData()) transfer.ReadChunk(body);
    EXPECT_EQ(body.str(), "ok");
    EXPECT_EQ(transfer.GetStatus(), HttpDownloadStatus::Complete);
}

}  // namespace
}  // namespace Velmora::UpdateManager
