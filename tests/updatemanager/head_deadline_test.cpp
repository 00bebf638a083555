// A server or a proxy that trickles the head of its answer or its TLS handshake, a byte now and
// then, holds no transfer: connecting and the head must be done within one low-speed period, and
// before the deadline.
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

// The server's TLS handshake trickled, directly or through a tunnel the proxy grants at once,
// ends a transfer after one low-speed period and a query at its deadline, as a slow head does.
TEST_F(HeadDeadlineTest, TrickledTlsHandshakeEndsTheRequestInTime) {
    TricklingPeer server(TestSupport::TrickledTlsHandshake(), std::chrono::milliseconds(50), "");
    TricklingPeer proxy(TestSupport::TrickledTlsHandshake(), std::chrono::milliseconds(50),
                        "HTTP/1.1 200 Connection established\r\n\r\n");
    struct Case {
        const char* name;
        bool throughProxy;
        bool query;
    };
    for (const Case& c :
         {Case{"direct transfer", false, false}, Case{"direct query", false, true},
          Case{"transfer through proxy", true, false}, Case{"query through proxy", true, true}}) {
        SCOPED_TRACE(c.name);
        if (c.throughProxy) {
            TestSupport::SetEnvironmentVariableForTest("https_proxy", proxy.Url());
        } else {
            TestSupport::UnsetEnvironmentVariableForTest("https_proxy");
        }
        const std::string url =
            (c.throughProxy ? "https://localhost:9"
                            : "https://127.0.0.1:" + std::to_string(server.port())) +
            (c.query ? "/resources.json" : "/setup.exe");
        const auto start = std::chrono::steady_clock::now();
        if (c.query) {
            HttpDownload query;
            query.SetDeadline(start + std::chrono::milliseconds(800));
            boost::property_tree::ptree answer;
            EXPECT_FALSE(query.GetJson(url, answer, {}));
            EXPECT_EQ(query.GetStatus(), HttpDownloadStatus::ConnectionFailed);
        } else {
            HttpDownload transfer(oneSecond);
            transfer.Open(url, {});
            EXPECT_FALSE(transfer.IsAccepted());
            EXPECT_EQ(transfer.GetStatus(), HttpDownloadStatus::ConnectionFailed);
        }
        // Each byte renews the socket's own time-out: only the watch ends it this soon.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(log.HasLineWith("Error connecting to " + url +
                                    ": the connection was not ready within"));
    }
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
