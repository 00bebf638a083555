#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <thread>

#include "DownloadTestSupport.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/LocalServer.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/download/HttpDownload.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;
using TestSupport::Behaviour;
using TestSupport::LocalServer;

class DownloadFileTest : public testing::Test {
protected:
    DownloadItem Item(const std::string& path, const std::string& body) {
        return ItemFor(server.Url(path), folder / "setup.exe", body);
    }
    DownloaderState Run(const DownloadItem& item) { return DownloadAndWait(downloader, item); }
    std::vector<std::string> RangesAsked() const {
        std::vector<std::string> ranges;
        for (const auto& request : server.Requests()) {
            const auto range = request.headers.find("range");
            ranges.push_back(range == request.headers.end() ? "" : range->second);
        }
        return ranges;
    }

    CapturedLog log{"all=debug"};
    TempFolder folder;
    LocalServer server;
    BackgroundDownloader downloader;
};

TEST_F(DownloadFileTest, FreshDownloadIsVerified) {
    const std::string body = RandomBody(100000);
    server.Serve("/files/setup.exe", body);
    const DownloadItem item = Item("/files/setup.exe", body);
    ASSERT_EQ(Run(item), Completed);
    EXPECT_EQ(ReadFile(item.destination), body);
    EXPECT_EQ(downloader.GetFileChecksum(), Md5(body));
    EXPECT_EQ(downloader.GetFileExtension(), ".exe");
    EXPECT_DOUBLE_EQ(downloader.GetProgress(), 1.0);
    EXPECT_TRUE(log.HasLineWith("HttpDownload Start " + item.url + " -> \"" + item.destination +
                                "\" (expected size: 100000, checksum: " + item.checksum + "\n"));
    EXPECT_TRUE(log.HasLineWith("Download complete (\"" + item.destination + "\")"));
    EXPECT_TRUE(log.HasLineWith("Checksum : '" + Md5(body) + "'. Expected: '" + Md5(body) + "'"));
    EXPECT_TRUE(log.HasLineWith("| timing          | notice | Download " + item.destination));
    EXPECT_EQ(RangesAsked(), std::vector<std::string>{""});
}

TEST_F(DownloadFileTest, ResumeFetchesTheLast32768BytesAgain) {
    const std::string body = RandomBody(100000);
    server.Serve("/setup.exe", body);
    const std::pair<std::size_t, const char*> partials[] = {
        {32768, ""}, {32769, "bytes=1-"}, {60000, "bytes=27232-"}};
    for (const auto& [onDisk, range] : partials) {
        DownloadItem item = Item("/setup.exe", body);
        // The bytes kept on disk are damaged at the start: only a real resume keeps them.
        std::string partial = body.substr(0, onDisk);
        partial[0] = static_cast<char>(~partial[0]);
        WriteFile(item.destination, partial);
        item.downloadedSize = static_cast<std::int64_t>(onDisk);
        ASSERT_EQ(Run(item), std::string(range).empty() ? Completed : Failed) << onDisk;
        EXPECT_EQ(RangesAsked().back(), range) << onDisk;
    }
}

TEST_F(DownloadFileTest, PartialFileTheCallerDoesNotKnowIsDeleted) {
    const std::string body = RandomBody(50000);
    server.Serve("/setup.exe", body);
    const DownloadItem item = Item("/setup.exe", body);
    WriteFile(item.destination, std::string(70000, 'x'));
    ASSERT_EQ(Run(item), Completed);
    EXPECT_EQ(ReadFile(item.destination), body);
    EXPECT_EQ(RangesAsked(), std::vector<std::string>{""});
}

TEST_F(DownloadFileTest, CutConnectionIsInterruptedAndResumes) {
    const std::string body = RandomBody(300000);
    Behaviour cut;
    cut.closeAfterBytes = 100000;
    server.Serve("/setup.exe", body, cut);
    DownloadItem item = Item("/setup.exe", body);
    ASSERT_EQ(Run(item), Interrupted);
    const std::int64_t kept = GetFileSizeOrZero(item.destination);
    EXPECT_GE(kept, 90000);
    EXPECT_LE(kept, 100000);

    server.Serve("/setup.exe", body);
    item.downloadedSize = kept;
    ASSERT_EQ(Run(item), Completed);
    EXPECT_EQ(ReadFile(item.destination), body);
    EXPECT_EQ(RangesAsked().back(), "bytes=" + std::to_string(kept - 32768) + "-");
}

TEST_F(DownloadFileTest, StallPastTheTimeOutIsInterrupted) {
    const std::string body = RandomBody(100000);
    Behaviour stall;
    stall.stallAfterBytes = 50000;
    stall.stall = std::chrono::seconds(30);
    server.Serve("/setup.exe", body, stall);
    EXPECT_EQ(Run(Item("/setup.exe", body)), Interrupted);
}

struct VerificationCase {
    const char* name;
    bool upperCaseChecksum;
    bool wrongChecksum;
    bool destinationFolderMissing;
    std::string logged;
};

TEST_F(DownloadFileTest, VerificationFailures) {
    const std::string body = RandomBody(80000);
    const VerificationCase cases[] = {
        {"wrong MD5", false, true, false, "Bad checksum for "},
        {"upper-case MD5", true, false, false, "Bad checksum for "},
        // Nothing can be written: the download stops before it asks for the body, and says why.
        {"destination folder missing", false, false, true,
         (std::filesystem::path("missing") / "setup.exe").string() +
             "\" : cannot open the file for writing: error "},
    };
    server.Serve("/setup.exe", body);
    for (const VerificationCase& c : cases) {
        DownloadItem item = Item("/setup.exe", body);
        std::filesystem::remove(item.destination);
        if (c.destinationFolderMissing)
            item.destination = (folder / "missing" / "setup.exe").string();
        if (c.wrongChecksum) item.checksum = Md5("other");
        if (c.upperCaseChecksum) {
            for (char& ch : item.checksum) ch = static_cast<char>(std::toupper(ch));
        }
        EXPECT_EQ(Run(item), Failed) << c.name;
        EXPECT_TRUE(log.HasLineWith(c.logged)) << c.name;
    }
}

TEST_F(DownloadFileTest, WholeFileSentForARangeReplacesThePartialFile) {
    const std::string body = RandomBody(80000);
    Behaviour ignoreRange;
    ignoreRange.ignoreRange = true;
    server.Serve("/setup.exe", body, ignoreRange);
    DownloadItem item = Item("/setup.exe", body);
    item.checksum.clear();
    // Longer than the file and damaged: none of it may stay.
    WriteFile(item.destination, std::string(90000, 'x'));
    item.downloadedSize = 90000;
    ASSERT_EQ(Run(item), Completed);
    EXPECT_EQ(ReadFile(item.destination), body);
    EXPECT_EQ(RangesAsked(), std::vector<std::string>{"bytes=57232-"});
    EXPECT_TRUE(log.HasLineWith("starting again from byte 0"));
}

// Without a checksum to catch them, each of these answers would once have ended "Completed".
struct UnsoundAnswerCase {
    const char* name;
    Behaviour behaviour;
    std::int64_t sizeOffBy;  // the item's expected size less the body's size
    std::int64_t onDisk;     // a partial file the caller knows of
    const char* logged;
};

TEST_F(DownloadFileTest, UnsoundAnswersFailWithoutAChecksum) {
    const std::string body = RandomBody(80000);
    Behaviour redirect;
    redirect.status = 302;
    Behaviour noLength;
    noLength.omitContentLength = true;
    // The part asked for from a partial file of 50000 bytes starts at 17232.
    Behaviour wrongStart;
    wrongStart.headers["Content-Range"] = "bytes 0-62767/80000";
    Behaviour wrongTotal;
    wrongTotal.headers["Content-Range"] = "bytes 17232-79999/90000";
    const UnsoundAnswerCase cases[] = {
        {"302 without a Location", redirect, 0, 0, "Request /setup.exe failed,\n  response:\n302"},
        {"206 starting elsewhere", wrongStart, 0, 50000,
         "Bad response header: Content-Range: bytes 0-62767/80000"},
        {"206 of another total", wrongTotal, 0, 50000,
         "Bad response header: Content-Range: bytes 17232-79999/90000"},
        {"Content-Length other than the expected size",
         {},
         1,
         0,
         "announces 80000 bytes while 80001 are expected"},
        {"no length, body shorter than expected", noLength, 1000, 0,
         "is 80000 while 81000 is expected"},
        {"no length, body longer than expected", noLength, -1000, 0,
         "longer than the 79000 bytes allowed"},
    };
    for (const UnsoundAnswerCase& c : cases) {
        server.Serve("/setup.exe", body, c.behaviour);
        DownloadItem item = Item("/setup.exe", body);
        item.checksum.clear();
        item.expectedSize += c.sizeOffBy;
        std::filesystem::remove(item.destination);
        if (c.onDisk > 0) {
            WriteFile(item.destination, body.substr(0, c.onDisk));
            item.downloadedSize = c.onDisk;
        }
        EXPECT_EQ(Run(item), Failed) << c.name;
        EXPECT_TRUE(log.HasLineWith(c.logged)) << c.name;
        EXPECT_LE(GetFileSizeOrZero(item.destination), item.expectedSize) << c.name;
    }
}

// Answers one request with exactly these bytes: a head the test server would not send.
class RawAnswer {
public:
    explicit RawAnswer(std::string bytes)
        : answer(std::move(bytes)), thread([this] {
              if (!listener.poll(::Poco::Timespan(60, 0), ::Poco::Net::Socket::SELECT_READ)) return;
              ::Poco::Net::StreamSocket client = listener.acceptConnection();
              char request[8192];
              client.receiveBytes(request, sizeof request);
              client.sendBytes(answer.data(), static_cast<int>(answer.size()));
              client.shutdownSend();
              // Waits for the client to close, so that it reads the answer before a reset.
              client.setReceiveTimeout(::Poco::Timespan(60, 0));
              while (client.receiveBytes(request, sizeof request) > 0) {
              }
          }) {}
    ~RawAnswer() { thread.join(); }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(listener.address().port()) + path;
    }

private:
    ::Poco::Net::ServerSocket listener{::Poco::Net::SocketAddress("127.0.0.1", 0)};
    std::string answer;
    std::thread thread;
};

TEST_F(DownloadFileTest, NegativeOrMalformedContentLengthFails) {
    for (const std::string length : {"-5", "12ab", "-1"}) {
        RawAnswer raw("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n");
        const DownloadItem item = {
            raw.Url("/setup.exe"), (folder / "s.exe").string(), "", "", 0, 0, ""};
        EXPECT_EQ(Run(item), Failed) << length;
        EXPECT_TRUE(log.HasLineWith("Bad response header: Content-Length: " + length + "\n"))
            << length;
    }
}

TEST_F(DownloadFileTest, TransferBelowTheLowSpeedLimitIsInterrupted) {
    BackgroundDownloader watched(LowSpeedLimit{1024, std::chrono::milliseconds(300)});
    const std::string body = RandomBody(20000);
    const DownloadItem item = Item("/setup.exe", body);
    Behaviour slow;
    slow.trickleInterval = std::chrono::milliseconds(50);
    slow.trickleBytes = 10;  // 200 bytes per second
    server.Serve("/setup.exe", body, slow);
    watched.Download(item, true);
    EXPECT_EQ(WaitForEnd(watched), Interrupted);
    EXPECT_TRUE(log.HasLineWith("Transfer stopped: fewer than 1024 bytes per second"));

    // Far above the limit, though in small pieces with pauses: the rate counts, not the pieces.
    slow.trickleBytes = 2000;
    server.Serve("/setup.exe", body, slow);
    std::filesystem::remove(item.destination);
    watched.Download(item, true);
    EXPECT_EQ(WaitForEnd(watched), Completed);
    EXPECT_EQ(ReadFile(item.destination), body);
}

TEST_F(DownloadFileTest, NoLogLineHoldsThePasswordTheQueryOrTheCookie) {
    const std::string body = RandomBody(20000);
    Behaviour locked;
    locked.user = "vendor";
    locked.password = "pass-secret";
    locked.headers["Set-Cookie"] = "session=cookie-secret";
    locked.headers["Authorization"] = "Bearer auth-secret";
    server.Serve("/setup.exe", body, locked);
    DownloadItem item = Item("/setup.exe", body);
    item.url = "http://vendor:pass-secret@127.0.0.1:" + std::to_string(server.port()) +
               "/setup.exe?token=query-secret&sig=sig-secret";
    ASSERT_EQ(Run(item), Completed);
    EXPECT_TRUE(log.HasLineWith("Request URI: /setup.exe?token=***&sig=***"));
    EXPECT_TRUE(log.HasLineWith("Set-Cookie: ***\r\n"));
    for (const std::string& line : log.Lines()) {
        for (const char* secret :
             {"pass-secret", "query-secret", "sig-secret", "cookie-secret", "auth-secret"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST_F(DownloadFileTest, RefusedRequestFailsWithTheServersAnswer) {
    const DownloadItem item = {
        server.Url("/missing.exe"), (folder / "m.exe").string(), "", "", 10, 0, ""};
    EXPECT_EQ(Run(item), Failed);
    EXPECT_TRUE(log.HasLineWith("Request /missing.exe failed,\n  response:\n"));
}

TEST_F(DownloadFileTest, UnreachableServerIsInterruptedAndHidesThePassword) {
    std::uint16_t closedPort = 0;
    {
        LocalServer gone;
        closedPort = gone.port();
    }
    const std::string url =
        "http://user:secret@127.0.0.1:" + std::to_string(closedPort) + "/setup.exe";
    EXPECT_EQ(Run({url, (folder / "s.exe").string(), "", "", 10, 0, ""}), Interrupted);
    EXPECT_TRUE(log.HasLineWith("Error connecting to http://user:***@127.0.0.1:"));
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("secret"), std::string::npos);
}

TEST_F(DownloadFileTest, BasicAuthenticationNamesOnlyTheUser) {
    const std::string body = RandomBody(20000);
    Behaviour locked;
    locked.user = "vendor";
    locked.password = "s3cret:pass";
    server.Serve("/setup.exe", body, locked);
    DownloadItem item = Item("/setup.exe", body);
    item.url =
        "http://vendor:s3cret:pass@127.0.0.1:" + std::to_string(server.port()) + "/setup.exe";
    ASSERT_EQ(Run(item), Completed);
    EXPECT_TRUE(log.HasLineWith("| debug  | Authenticate with vendor\n"));
    EXPECT_TRUE(log.HasLineWith("HttpDownload Start http://vendor:***@127.0.0.1:"));
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos);

    item.url = server.Url("/setup.exe");
    std::filesystem::remove(item.destination);
    EXPECT_EQ(Run(item), Failed) << "no credentials: refused";
}

TEST_F(DownloadFileTest, ExtensionComesFromContentDisposition) {
    const std::string body = RandomBody(1000);
    const std::pair<const char*, const char*> cases[] = {
        {"attachment; filename=\"setup.exe\"", ".exe"},
        {"attachment; filename=\"my setup.zip\"", ".bin"},  // first word has no dot
        {"attachment;filename=tool.zip", ".zip"},
        {"inline", ".bin"},
    };
    for (const auto& [disposition, extension] : cases) {
        Behaviour named;
        named.contentDisposition = disposition;
        server.Serve("/get/file.bin", body, named);
        std::filesystem::remove(folder / "setup.exe");
        ASSERT_EQ(Run(Item("/get/file.bin?id=3", body)), Completed) << disposition;
        EXPECT_EQ(downloader.GetFileExtension(), extension) << disposition;
    }
}

TEST_F(DownloadFileTest, BodyOfUnknownLengthEndingOnAChunkBoundaryIsComplete) {
    for (const std::size_t size : {std::size_t(3 * 8192), std::size_t(3 * 8192 + 5)}) {
        const std::string body = RandomBody(size);
        Behaviour noLength;
        noLength.omitContentLength = true;
        server.Serve("/setup.exe", body, noLength);
        std::filesystem::remove(folder / "setup.exe");
        EXPECT_EQ(Run(Item("/setup.exe", body)), Completed) << size;
        EXPECT_EQ(ReadFile(folder / "setup.exe"), body);
    }
    EXPECT_TRUE(log.HasLineWith("ContentLength not found in response of request /setup.exe"));
}

TEST_F(DownloadFileTest, UrlsWithoutSchemeAndWithEscapesReachTheFile) {
    const std::string body = RandomBody(3000);
    server.Serve("/My Product Setup.exe", body);
    const std::string bare = "127.0.0.1:" + std::to_string(server.port());
    for (const std::string& url :
         {bare + "/My%20Product%20Setup.exe", "HTTP://" + bare + "/My%20Product%20Setup.exe"}) {
        std::filesystem::remove(folder / "setup.exe");
        DownloadItem item = Item("/", body);
        item.url = url;
        EXPECT_EQ(Run(item), Completed) << url;
    }
    EXPECT_EQ(server.Requests().back().target, "/My%20Product%20Setup.exe");
}

TEST(HttpDownloadTest, SatisfiedRangeAnswerCompletesAtOnce) {
    LocalServer server;
    server.Serve("/setup.exe", RandomBody(1000));
    HttpDownload transfer;
    transfer.SetStartOffset(1000);
    transfer.Open(server.Url("/setup.exe"), {});
    EXPECT_TRUE(transfer.IsAccepted());
    EXPECT_EQ(transfer.GetContentLength(), 0);
    EXPECT_FALSE(transfer.HasMoreData());
    EXPECT_EQ(transfer.GetStatus(), HttpDownloadStatus::Complete);
}

TEST(HttpDownloadTest, ExtraHeadersAreSentWithEveryRequest) {
    LocalServer server;
    server.Serve("/a.json", "{}");
    HttpDownload transfer;
    for (int i = 0; i < 2; ++i) {
        transfer.Open(server.Url("/a.json"), {{"X-Release-Affinity", "staging"}});
        std::ostringstream body;
        while (transfer.HasMoreData()) transfer.ReadChunk(body);
        EXPECT_EQ(body.str(), "{}");
        EXPECT_EQ(transfer.GetStatus(), HttpDownloadStatus::Complete);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].headers.at("x-release-affinity"), "staging");
}

}  // namespace
}  // namespace Velmora::UpdateManager
