#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "DownloadTestSupport.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/LocalServer.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/download/HttpDownload.h"
#include "updatemanager/src/download/RedirectTarget.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;
using TestSupport::Behaviour;
using TestSupport::LocalServer;

Behaviour RedirectTo(const std::string& location, int status = 302) {
    Behaviour redirect;
    redirect.status = status;
    redirect.headers["Location"] = location;
    return redirect;
}

std::vector<std::string> Targets(const LocalServer& server) {
    std::vector<std::string> targets;
    for (const auto& request : server.Requests()) targets.push_back(request.target);
    return targets;
}

std::string RangeOf(const TestSupport::RecordedRequest& request) {
    const auto range = request.headers.find("range");
    return range == request.headers.end() ? "" : range->second;
}

TEST(RedirectTargetTest, LocationsResolveAgainstTheUrlAskedFor) {
    const std::string base = "http://a.test:8080/dir/sub/file.exe?q=1";
    const std::pair<const char*, const char*> cases[] = {
        {"https://cdn.test/x.exe", "https://cdn.test/x.exe"},
        {"HTTP://cdn.test/x.exe", "http://cdn.test/x.exe"},
        {"//cdn.test/x.exe?s=%3B", "http://cdn.test/x.exe?s=%3B"},
        {"/files/x.exe", "http://a.test:8080/files/x.exe"},
        {"x.exe", "http://a.test:8080/dir/sub/x.exe"},
        {"../x%3By.exe", "http://a.test:8080/dir/x%3By.exe"},
        {"./../../../../x.exe", "http://a.test:8080/x.exe"},
        {"?q=2", "http://a.test:8080/dir/sub/file.exe?q=2"},
        {"x.exe#part", "http://a.test:8080/dir/sub/x.exe"},
        {"#part", "http://a.test:8080/dir/sub/file.exe?q=1"},
    };
    for (const auto& [location, resolved] : cases) {
        EXPECT_EQ(ResolveRedirectTarget(base, location), std::optional<std::string>(resolved))
            << location;
    }
    EXPECT_EQ(ResolveRedirectTarget("http://a.test", "x.exe"),
              std::optional<std::string>("http://a.test/x.exe"));
    for (const char* unfit : {"", "ftp://a.test/x", "file:///etc/passwd", "http://", "//", "/a b",
                              "/a\r\nX-Injected: 1", "javascript:alert(1)"}) {
        EXPECT_EQ(ResolveRedirectTarget(base, unfit), std::nullopt) << unfit;
    }
}

class RedirectTest : public testing::Test {
protected:
    DownloadItem Item(const std::string& url, const std::string& body) {
        return ItemFor(url, folder / "setup.exe", body);
    }
    DownloaderState Run(const DownloadItem& item) { return DownloadAndWait(downloader, item); }

    CapturedLog log{"all=debug"};
    TempFolder folder;
    LocalServer first;
    LocalServer cdn;
    BackgroundDownloader downloader;
};

TEST_F(RedirectTest, DownloadThroughTwoRedirectsCompletesAndResumesAfterACut) {
    const std::string body = RandomBody(300000);
    first.Serve("/latest", "", RedirectTo(cdn.Url("/mirror/v2/?token=s3cret"), 301));
    cdn.Serve("/mirror/v2/", "", RedirectTo("../files/setup.exe", 307));
    Behaviour closeEarly;
    closeEarly.closeAfterBytes = 100000;
    cdn.Serve("/mirror/files/setup.exe", body, closeEarly);
    DownloadItem item = Item(first.Url("/latest"), body);
    ASSERT_EQ(Run(item), Interrupted);
    const std::int64_t kept = GetFileSizeOrZero(item.destination);
    ASSERT_GE(kept, 90000);

    cdn.Serve("/mirror/files/setup.exe", body);
    item.downloadedSize = kept;
    ASSERT_EQ(Run(item), Completed);
    EXPECT_EQ(ReadFile(item.destination), body);
    EXPECT_EQ(downloader.GetFileExtension(), ".exe");
    const auto requests = cdn.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests.back().target, "/mirror/files/setup.exe");
    // The range goes to every hop, the final location included.
    const std::string range = "bytes=" + std::to_string(kept - 32768) + "-";
    EXPECT_EQ(RangeOf(first.Requests().back()), range);
    EXPECT_EQ(RangeOf(requests[2]), range);
    EXPECT_EQ(RangeOf(requests[3]), range);
    EXPECT_TRUE(log.HasLineWith("Redirected to " + cdn.Url("/mirror/v2/?token=***")));
    EXPECT_TRUE(log.HasLineWith("Redirected to " + cdn.Url("/mirror/files/setup.exe")));
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos);
}

TEST_F(RedirectTest, EveryRedirectCodeIsFollowedUpToFiveInARow) {
    const std::string body = RandomBody(1000);
    cdn.Serve("/setup.exe", body);
    const int codes[] = {301, 302, 303, 307, 308};
    for (int hop = 0; hop < 5; ++hop) {
        const std::string next =
            hop == 4 ? cdn.Url("/setup.exe") : "/hop" + std::to_string(hop + 1);
        first.Serve("/hop" + std::to_string(hop), "", RedirectTo(next, codes[hop]));
    }
    DownloadItem item = Item(first.Url("/hop0"), body);
    ASSERT_EQ(Run(item), Completed);
    EXPECT_EQ(ReadFile(item.destination), body);

    // One more in front makes six.
    first.Serve("/six", "", RedirectTo("/hop0"));
    std::filesystem::remove(item.destination);
    item.url = first.Url("/six");
    EXPECT_EQ(Run(item), Failed);
    EXPECT_TRUE(log.HasLineWith("Too many redirects: " + first.Url("/hop4") +
                                " redirects once more after 5 in a row."));
    EXPECT_EQ(GetFileSizeOrZero(item.destination), 0);
}

TEST_F(RedirectTest, LoopsDowngradesAndUnfitLocationsFail) {
    const std::string body = RandomBody(1000);
    LocalServer secure(TestSupport::Scheme::Https);
    UseTestTls();
    first.Serve("/a", "", RedirectTo("/b"));
    first.Serve("/b", "", RedirectTo(first.Url("/a")));
    secure.Serve("/setup.exe", "", RedirectTo(cdn.Url("/setup.exe")));
    first.Serve("/ftp", "", RedirectTo("ftp://127.0.0.1/setup.exe"));
    cdn.Serve("/setup.exe", body);
    const std::pair<std::string, std::string> cases[] = {
        {first.Url("/a"),
         "Redirect loop: " + first.Url("/b") + " leads back to " + first.Url("/a") + "."},
        {secure.Url("/setup.exe"), "Redirect from " + secure.Url("/setup.exe") + " to " +
                                       cdn.Url("/setup.exe") +
                                       " refused: it leaves https for http."},
        {first.Url("/ftp"),
         "Bad redirect from " + first.Url("/ftp") + ": Location: ftp://127.0.0.1/setup.exe"},
    };
    for (const auto& [url, logged] : cases) {
        const DownloadItem item = Item(url, body);
        EXPECT_EQ(Run(item), Failed) << url;
        EXPECT_TRUE(log.HasLineWith(logged)) << url;
    }
    EXPECT_TRUE(cdn.Requests().empty());
}

TEST_F(RedirectTest, QueryHeadersAndCredentialsStayWithTheirHost) {
    first.Serve("/resources", "", RedirectTo("/v2/resources"));
    first.Serve("/v2/resources", "", RedirectTo(cdn.Url("/resources.json")));
    cdn.Serve("/resources.json", R"({"name": "Product"})");
    HttpDownload transfer;
    boost::property_tree::ptree answer;
    std::string url = first.Url("/resources");
    url.insert(url.find("127.0.0.1"), "user:pw@");
    ASSERT_TRUE(transfer.GetJson(url, answer, {{"X-Release-Affinity", "staging"}}));
    EXPECT_EQ(answer.get<std::string>("name"), "Product");
    for (const auto& request : first.Requests()) {
        EXPECT_EQ(request.headers.at("x-release-affinity"), "staging") << request.target;
        EXPECT_EQ(request.headers.count("authorization"), 1u) << request.target;
    }
    ASSERT_EQ(Targets(cdn), std::vector<std::string>{"/resources.json"});
    EXPECT_EQ(cdn.Requests()[0].headers.count("x-release-affinity"), 0u);
    EXPECT_EQ(cdn.Requests()[0].headers.count("authorization"), 0u);
}

}  // namespace
}  // namespace Velmora::UpdateManager
