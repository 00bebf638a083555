#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>
#include <gtest/gtest.h>

#include "DownloadTestSupport.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/LocalServer.h"
#include "updatemanager/src/download/BackgroundDownloader.h"
#include "updatemanager/src/download/Digest.h"
#include "updatemanager/src/download/DigestThread.h"
#include "updatemanager/src/download/FileChecks.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;
using TestSupport::Behaviour;
using TestSupport::LocalServer;

std::string Sha256(const std::string& text) {
    ::Poco::SHA2Engine sha256;
    sha256.update(text);
    return ::Poco::DigestEngine::digestToHex(sha256.digest());
}

TEST(DigestTest, PiecesMakeTheKnownDigests) {
    const std::pair<DigestAlgorithm, const char*> cases[] = {
        {DigestAlgorithm::Md5, "900150983cd24fb0d6963f7d28e17f72"},
        {DigestAlgorithm::Sha256,
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}};
    for (const auto& [algorithm, abc] : cases) {
        Digest digest(algorithm);
        digest.Update("a", 1);
        digest.Update("", 0);
        digest.Update("bc", 2);
        EXPECT_EQ(digest.BytesHashed(), 3);
        EXPECT_EQ(digest.Finish(), abc);
    }
}

// Far more pieces than the thread queues at a time, of uneven sizes, after a start fed directly.
TEST(DigestTest, ThreadHashesEveryPieceInOrder) {
    const std::string body = RandomBody(3000000);
    Digest start(DigestAlgorithm::Sha256);
    start.Update(body.data(), 1000);
    DigestThread thread(std::move(start));
    for (std::size_t at = 1000, piece = 1; at < body.size();
         at += piece, piece = piece * 7 % 65521) {
        thread.Update(body.data() + at, std::min(piece, body.size() - at));
    }
    EXPECT_EQ(thread.BytesHashed(), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(thread.Finish(), Sha256(body));
}

class VerifiedDownloadTest : public testing::Test {
protected:
    // The server gives both digests when it gives a SHA-256: that one is to count.
    DownloadItem Item(const std::string& body, DigestAlgorithm algorithm) {
        DownloadItem item = ItemFor(server.Url("/setup.exe"), folder / "setup.exe", body);
        if (algorithm == DigestAlgorithm::Sha256) item.sha256 = Sha256(body);
        return item;
    }
    DownloaderState Run(const DownloadItem& item) { return DownloadAndWait(downloader, item); }

    CapturedLog log{"download=debug"};
    TempFolder folder;
    LocalServer server;
    BackgroundDownloader downloader;
};

TEST_F(VerifiedDownloadTest, DownloadsResumedAnywhereAreVerified) {
    const std::string body = RandomBody(600000);
    server.Serve("/setup.exe", body);
    const std::pair<const char*, std::size_t> partials[] = {
        {"fresh", 0},
        {"cut inside the first block", 40000},
        {"cut at the rewind", 32768},
        {"cut one byte past the rewind", 32769},
        {"cut past the first block", 300000},
        {"cut one byte before the end", body.size() - 1},
    };
    const std::pair<DigestAlgorithm, const char*> algorithms[] = {
        {DigestAlgorithm::Md5, " (MD5)"}, {DigestAlgorithm::Sha256, " (SHA-256)"}};
    for (const auto& [algorithm, algorithmName] : algorithms) {
        const std::string expected = algorithm == DigestAlgorithm::Md5 ? Md5(body) : Sha256(body);
        for (const auto& [name, onDisk] : partials) {
            const std::string label = name + std::string(algorithmName);
            DownloadItem item = Item(body, algorithm);
            WriteFile(item.destination, body.substr(0, onDisk));
            item.downloadedSize = static_cast<std::int64_t>(onDisk);
            ASSERT_EQ(Run(item), Completed) << label;
            // Only an MD5 is kept for the confirm file.
            EXPECT_EQ(downloader.GetFileChecksum(),
                      algorithm == DigestAlgorithm::Md5 ? expected : "")
                << label;
            EXPECT_EQ(ReadFile(item.destination), body) << label;
        }
    }
}

struct Sha256Case {
    const char* name;
    bool md5Right;
    std::string sha256;  // empty: the body's own
    DownloaderState result;
};

TEST_F(VerifiedDownloadTest, Sha256DecidesWhenGiven) {
    const std::string body = RandomBody(70000);
    server.Serve("/setup.exe", body);
    std::string capitals = Sha256(body);
    for (char& c : capitals) c = static_cast<char>(std::toupper(c));
    const Sha256Case cases[] = {
        {"both right", true, "", Completed},
        {"MD5 wrong", false, "", Completed},
        {"SHA-256 wrong, MD5 right", true, Sha256("other"), Failed},
        {"SHA-256 in capitals", true, capitals, Failed},
    };
    for (const Sha256Case& c : cases) {
        DownloadItem item = Item(body, DigestAlgorithm::Sha256);
        std::filesystem::remove(item.destination);
        if (!c.md5Right) item.checksum = Md5("other");
        if (!c.sha256.empty()) item.sha256 = c.sha256;
        EXPECT_EQ(Run(item), c.result) << c.name;
        EXPECT_EQ(downloader.GetFileChecksum(), "") << c.name;
        EXPECT_TRUE(
            log.HasLineWith("SHA-256 : '" + Sha256(body) + "'. Expected: '" + item.sha256 + "'"))
            << c.name;
    }
    EXPECT_TRUE(log.HasLineWith("Bad checksum for \"" + (folder / "setup.exe").string() + "\""));
}

// With neither an expected size nor a length in the answer, no size check catches bytes of the
// partial file left past the end of the body: the digest of what was written alone would pass.
TEST_F(VerifiedDownloadTest, BytesLeftPastTheBodyAreVerifiedByReadingTheFile) {
    const std::string body = RandomBody(100000);
    Behaviour noLength;
    noLength.omitContentLength = true;
    server.Serve("/setup.exe", body, noLength);
    DownloadItem item = Item(body, DigestAlgorithm::Md5);
    item.expectedSize = 0;
    const std::string partial = body + std::string(20000, 'x');
    WriteFile(item.destination, partial);
    item.downloadedSize = static_cast<std::int64_t>(partial.size());
    EXPECT_EQ(Run(item), Failed);
    EXPECT_EQ(ReadFile(item.destination).size(), partial.size());
}

// The digest is of the bytes kept from a partial file and then of those received, so the
// finished file is not read again: a byte changed on disk behind the transfer, once written,
// goes unseen. The server holds the body past that byte while the test changes it.
TEST_F(VerifiedDownloadTest, TheFinishedFileIsNotReadAgainToVerifyIt) {
    const std::string body = RandomBody(1000000);
    // Past the resume offset of the partial file below, so received by the transfer in both cases.
    const std::size_t changed = 300000;
    Behaviour held;
    // Far enough past that byte for the downloader's write buffer to have reached the disk.
    held.stallAfterBytes = 700000;
    held.stall = std::chrono::minutes(5);
    const std::pair<const char*, std::size_t> partials[] = {{"fresh", 0}, {"resumed", 200000}};
    for (const auto& [name, onDisk] : partials) {
        SCOPED_TRACE(name);
        LocalServer holding;
        holding.Serve("/setup.exe", body, held);
        DownloadItem item = ItemFor(holding.Url("/setup.exe"), folder / "setup.exe", body);
        WriteFile(item.destination, body.substr(0, onDisk));
        item.downloadedSize = static_cast<std::int64_t>(onDisk);
        downloader.Download(item, true);
        ASSERT_TRUE(WaitUntil([&] {
            return GetFileSizeOrZero(item.destination) > static_cast<std::int64_t>(changed);
        }));
        std::string expectedOnDisk = body;
        expectedOnDisk[changed] = static_cast<char>(~body[changed]);
        {
            std::fstream file(item.destination, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(changed));
            file.put(expectedOnDisk[changed]);
        }
        holding.EndStalls();
        EXPECT_EQ(WaitForEnd(downloader), Completed);
        EXPECT_EQ(downloader.GetFileChecksum(), Md5(body));
        EXPECT_EQ(ReadFile(item.destination), expectedOnDisk);
    }
}

// Files larger than one block of reading, whole and in part; one that cannot be read has a
// reason and no digest, never the digest of what could be read.
TEST(FileDigestTest, ReadsFilesBlockByBlockAndSaysWhyOneCannotBeRead) {
    TempFolder folder;
    const std::string body = RandomBody(600000);
    WriteFile(folder / "file", body);
    const FileDigest whole = ComputeFileDigest(folder / "file", DigestAlgorithm::Sha256);
    EXPECT_EQ(whole.hex, Sha256(body));
    EXPECT_FALSE(whole.failure);

    for (const std::int64_t bytes : {std::int64_t{0}, std::int64_t{300000}, std::int64_t{600000}}) {
        Digest prefix(DigestAlgorithm::Sha256);
        EXPECT_TRUE(HashFilePrefix(folder / "file", bytes, prefix)) << bytes;
        EXPECT_EQ(prefix.Finish(), Sha256(body.substr(0, static_cast<std::size_t>(bytes))));
    }
    Digest tooLong(DigestAlgorithm::Sha256);
    EXPECT_FALSE(HashFilePrefix(folder / "file", 600001, tooLong));

    const FileDigest missing = ComputeFileDigest(folder / "missing", DigestAlgorithm::Md5);
    EXPECT_TRUE(missing.hex.empty());
    ASSERT_TRUE(missing.failure);
    EXPECT_NE(missing.failure->code, 0u);
    EXPECT_FALSE(missing.failure->text.empty());
}

}  // namespace
}  // namespace Velmora::UpdateManager
