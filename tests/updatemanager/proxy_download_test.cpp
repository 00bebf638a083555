#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "DownloadTestSupport.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestProxy.h"
#include "updatemanager/src/download/HttpDownload.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;
using TestSupport::LocalServer;
using TestSupport::ProxiedRequest;
using TestSupport::Scheme;
using TestSupport::SetEnvironmentVariableForTest;
using TestSupport::TestProxy;
using TestSupport::UnsetEnvironmentVariableForTest;

const char* SchemeName(Scheme scheme) { return scheme == Scheme::Https ? "https" : "http"; }

// Every case runs once over plain HTTP and once over HTTPS.
class ProxyDownloadTest : public testing::TestWithParam<Scheme> {
protected:
    void SetUp() override {
        UseTestTls();
        for (const char* name : variables) UnsetEnvironmentVariableForTest(name);
    }

    bool Secure() const { return GetParam() == Scheme::Https; }
    // Points the scheme's variable at proxyUrl.
    void UseProxy(const std::string& proxyUrl) {
        SetEnvironmentVariableForTest(Secure() ? "https_proxy" : "http_proxy", proxyUrl);
    }
    // What the proxy must have been asked to reach the server's path.
    std::string ProxyTarget(const std::string& path) const {
        return Secure() ? "localhost:" + std::to_string(server.port()) : server.Url(path);
    }
    DownloadItem Item(const std::string& body, std::int64_t downloadedSize = 0) {
        DownloadItem item = ItemFor(server.Url("/setup.exe"), folder / "setup.exe", body);
        item.downloadedSize = downloadedSize;
        return item;
    }
    DownloaderState Run(const DownloadItem& item) { return DownloadAndWait(downloader, item); }
    std::string AllLines() {
        std::string text;
        for (const std::string& line : log.Lines()) text += line + "\n";
        return text;
    }

    static constexpr const char* variables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                                "no_proxy", "NO_PROXY"};
    std::vector<std::unique_ptr<TestSupport::SavedEnvironmentVariable>> saved = [] {
        std::vector<std::unique_ptr<TestSupport::SavedEnvironmentVariable>> kept;
        for (const char* name : variables) {
            kept.push_back(std::make_unique<TestSupport::SavedEnvironmentVariable>(name));
        }
        return kept;
    }();
    CapturedLog log{"all=debug"};
    TempFolder folder;
    LocalServer server{GetParam()};
    BackgroundDownloader downloader;
};

TEST_P(ProxyDownloadTest, DownloadAndQueryGoThroughTheProxy) {
    TestProxy proxy;
    UseProxy(proxy.Url());
    const std::string body = RandomBody(100000);
    server.Serve("/setup.exe", body);
    server.Serve("/resources.json", R"({"resources": []})");

    ASSERT_EQ(Run(Item(body)), Completed);
    EXPECT_EQ(ReadFile(folder / "setup.exe"), body);
    HttpDownload query;
    boost::property_tree::ptree answer;
    ASSERT_TRUE(query.GetJson(server.Url("/resources.json"), answer, {}));
    EXPECT_TRUE(answer.get_child_optional("resources"));

    const std::vector<ProxiedRequest> seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, Secure() ? "CONNECT" : "GET");
    EXPECT_EQ(seen[0].target, ProxyTarget("/setup.exe"));
    EXPECT_EQ(seen[1].target, ProxyTarget("/resources.json"));
    EXPECT_FALSE(seen[0].credentialsSent);
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_NE(AllLines().find("go through " + proxy.Url() + "."), std::string::npos);
}

TEST_P(ProxyDownloadTest, ResumeThroughTheProxyKeepsItsRange) {
    TestProxy proxy;
    UseProxy(proxy.Url());
    const std::string body = RandomBody(100000);
    server.Serve("/setup.exe", body);
    WriteFile(folder / "setup.exe", body.substr(0, 60000));
    ASSERT_EQ(Run(Item(body, 60000)), Completed);
    EXPECT_EQ(ReadFile(folder / "setup.exe"), body);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].headers.at("range"), "bytes=27232-");
    EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_P(ProxyDownloadTest, RequiredCredentials) {
    // The password holds characters that the proxy URL must carry escaped.
    TestProxy proxy("updater", "p@ss:w0rd");
    const std::string body = RandomBody(50000);
    server.Serve("/setup.exe", body);
    const std::string authority = "127.0.0.1:" + std::to_string(proxy.port());
    const struct {
        std::string proxyUrl;
        bool passes;
        bool credentialsSent;
        const char* refusal;
    } cases[] = {
        {"http://updater:p%40ss%3Aw0rd@" + authority, true, true, ""},
        {"http://" + authority, false, false, "(credentials missing)."},
        {"http://updater:wrong-secret@" + authority, false, true, "(credentials wrong)."},
    };
    for (const auto& c : cases) {
        UseProxy(c.proxyUrl);
        std::filesystem::remove(folder / "setup.exe");
        const std::size_t asked = server.Requests().size();
        EXPECT_EQ(Run(Item(body)), c.passes ? Completed : Interrupted) << c.proxyUrl;
        EXPECT_EQ(proxy.Requests().back().credentialsSent, c.credentialsSent) << c.proxyUrl;
        EXPECT_EQ(proxy.Requests().back().served, c.passes) << c.proxyUrl;
        EXPECT_EQ(server.Requests().size(), asked + (c.passes ? 1 : 0)) << c.proxyUrl;
        // The credentials are the proxy's: inside a tunnel, the server must not see them.
        if (c.passes) {
            EXPECT_EQ(server.Requests().back().headers.count("proxy-authorization"), 0u);
        }
        if (!c.passes) {
            const std::string what = Secure() ? "the tunnel to " + ProxyTarget("") : "the request";
            const std::string line = "The proxy http://" + authority + " refused " + what +
                                     ": 407 Proxy Authentication Required " + c.refusal;
            EXPECT_NE(AllLines().find(line), std::string::npos) << line << "\n" << AllLines();
        }
    }
    // The resources query fails as a connection failure, the way the engine treats an
    // unreachable server.
    HttpDownload query;
    boost::property_tree::ptree answer;
    EXPECT_FALSE(query.GetJson(server.Url("/setup.exe"), answer, {}));
    EXPECT_EQ(query.GetStatus(), HttpDownloadStatus::ConnectionFailed);

    const std::string lines = AllLines();
    for (const char* secret : {"p@ss", "p%40ss", "w0rd", "wrong-secret"}) {
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
    }
}

TEST_P(ProxyDownloadTest, NoProxyBypassesTheProxy) {
    TestProxy proxy;
    UseProxy(proxy.Url());
    SetEnvironmentVariableForTest("no_proxy", "example.com, 127.0.0.1,localhost");
    const std::string body = RandomBody(50000);
    server.Serve("/setup.exe", body);
    ASSERT_EQ(Run(Item(body)), Completed);
    EXPECT_TRUE(proxy.Requests().empty());
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(AllLines().find("is reached directly, as no_proxy names it."), std::string::npos);
}

TEST_P(ProxyDownloadTest, ProxyOverTlsIsRefusedAndNothingIsSent) {
    TestProxy proxy;
    UseProxy("https://user:secret@127.0.0.1:" + std::to_string(proxy.port()));
    const std::string body = RandomBody(50000);
    server.Serve("/setup.exe", body);
    EXPECT_EQ(Run(Item(body)), Interrupted);
    EXPECT_TRUE(proxy.Requests().empty());
    EXPECT_TRUE(server.Requests().empty());
    const std::string lines = AllLines();
    EXPECT_NE(lines.find("asks for TLS to the proxy, which is not supported"), std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ProxyDownloadTest, testing::Values(Scheme::Http, Scheme::Https),
                         [](const testing::TestParamInfo<Scheme>& info) {
                             return std::string(SchemeName(info.param));
                         });

TEST(ProxyTest, OtherRefusalsNameTheProxyAndTheStatus) {
    // The test proxy refuses any target but this machine: a CONNECT to another host gets 403.
    UseTestTls();
    TestSupport::SavedEnvironmentVariable savedHttps("https_proxy");
    TestSupport::SavedEnvironmentVariable savedNoProxy("no_proxy");
    UnsetEnvironmentVariableForTest("no_proxy");
    CapturedLog log{"web=debug"};
    TestProxy proxy;
    SetEnvironmentVariableForTest("https_proxy", proxy.Url());
    HttpDownload transfer;
    transfer.Open("https://updates.invalid/setup.exe", {});
    EXPECT_EQ(transfer.GetStatus(), HttpDownloadStatus::ConnectionFailed);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].target, "updates.invalid:443");
    std::string lines;
    for (const std::string& line : log.Lines()) lines += line + "\n";
    EXPECT_NE(lines.find("The proxy " + proxy.Url() +
                         " refused the tunnel to updates.invalid:443: 403 Forbidden."),
              std::string::npos)
        << lines;
}

}  // namespace
}  // namespace Velmora::UpdateManager
