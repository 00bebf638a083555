#include <Poco/Net/SSLManager.h>
#include <gtest/gtest.h>

#include "DownloadTestSupport.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/LocalServer.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;
using TestSupport::LocalServer;
using TestSupport::Scheme;
using TestSupport::ServerIdentity;

class TlsTest : public testing::Test {
protected:
    void SetUp() override { UseTestTls(); }

    DownloaderState Fetch(LocalServer& server, const std::string& url) {
        body = RandomBody(50000);
        server.Serve("/setup.exe", body);
        downloader.Download({url, (folder / "setup.exe").string(), Md5(body), "", 50000, 0, ""}, true);
        return WaitForEnd(downloader);
    }
    std::string LinesOn(const std::string& channel) {
        std::string text;
        for (const std::string& line : log.Lines()) {
            if (LineFields(line)[2].rfind(channel + " ", 0) == 0) text += line;
        }
        return text;
    }

    CapturedLog log{"all=debug"};
    TempFolder folder;
    std::string body;
    BackgroundDownloader downloader;
};

TEST_F(TlsTest, ServerSignedByTheTrustedAuthorityIsAccepted) {
    LocalServer server(Scheme::Https, ServerIdentity::Trusted);
    const std::string url = server.Url("/setup.exe");
    ASSERT_EQ(url.rfind("https://", 0), 0u);
    // A scheme in capitals still means TLS.
    EXPECT_EQ(Fetch(server, "HTTPS" + url.substr(5)), Completed);
    EXPECT_EQ(ReadFile(folder / "setup.exe"), body);
    EXPECT_TRUE(LinesOn("ssl").empty());
}

TEST_F(TlsTest, UntrustedCertificateIsLoggedAndRefused) {
    LocalServer server(Scheme::Https, ServerIdentity::Untrusted);
    EXPECT_EQ(Fetch(server, server.Url("/setup.exe")), Interrupted);
    EXPECT_TRUE(server.Requests().empty());
    const std::string rejected = LinesOn("ssl");
    ASSERT_FALSE(rejected.empty());
    for (const char* label : {"| error  |  Certificate rejected: ", " error: ", " depth: 0",
                              " issuer: ", " subject: ", " common name: localhost",
                              " valid from: ", " valid until: ", " now: "}) {
        EXPECT_NE(rejected.find(label), std::string::npos) << label << "\n" << rejected;
    }
    EXPECT_NE(LinesOn("web").find("Error connecting to https://localhost:"), std::string::npos);
}

TEST_F(TlsTest, CertificateForAnotherHostIsRefusedEvenOnLoopback) {
    LocalServer server(Scheme::Https, ServerIdentity::WrongHost);
    EXPECT_EQ(Fetch(server, server.Url("/setup.exe")), Interrupted);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_NE(LinesOn("web").find("Error connecting to "), std::string::npos);
}

TEST_F(TlsTest, LaterInitializersShareTheFirstSetUp) {
    const auto context = ::Poco::Net::SSLManager::instance().defaultClientContext();
    const std::string initLinesBefore = LinesOn("init");
    {
        Velmora::Poco::SSLContextInitializer second;
        Velmora::Poco::SSLContextInitializer third;
    }
    EXPECT_EQ(::Poco::Net::SSLManager::instance().defaultClientContext(), context);
    EXPECT_EQ(LinesOn("init"), initLinesBefore);
}

}  // namespace
}  // namespace Velmora::UpdateManager
