/*
 * Checks over real HTTP how the server hands out the catalog's files: byte ranges, paths that must
 * not be reachable, and the rate limit. Each test fills a DemoCatalogFolder, loads it into a
 * CatalogServer on the port the server reports, and sends its requests through one client session.
 * Get reads each body to its end before returning, which is what lets the next request use the
 * same connection. The bodies are compared with the strings the folder was filled from.
 */
#include <Poco/Net/HTTPClientSession.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/tools/ResourcesServerTestSupport.h"
#include "tools/resources-server/CatalogServer.h"

namespace ResourcesServerTests {
namespace {

using Velmora::ResourcesServer::CatalogServer;
using Velmora::ResourcesServer::LoadCatalog;
using Velmora::ResourcesServer::ServerOptions;

// The first "files" is the server's prefix for downloads, the second belongs to the catalog's own
// path, "files/demo-2.0.sh".
const std::string kInstallerPath = "/files/files/demo-2.0.sh";

// All on one connection: every answer must carry its length and keep the connection open.
TEST(FileServingTest, AnswersRangesAsAResumingDownloadExpects) {
    DemoCatalogFolder demo;
    const std::size_t size = demo.installer.size();
    const std::string total = "/" + std::to_string(size);
    struct Case {
        std::string range;
        int status;
        std::string contentRange;  // empty: none expected
        // Offset and length of the expected piece within the installer. The 416 rows have 0 for
        // both, as no piece is sent.
        std::size_t first;
        std::size_t length;
    };
    // With a size of 200000, "bytes=5-99999999" is cut to the last byte: "bytes 5-199999/200000",
    // 199995 bytes long. "bytes=199999-" is the last start that still works and gives one byte;
    // "bytes=200000-" starts just past the end and gets 416.
    const Case cases[] = {
        {"", 200, "", 0, size},
        {"bytes=0-", 206, "bytes 0-" + std::to_string(size - 1) + total, 0, size},
        {"bytes=1000-", 206, "bytes 1000-" + std::to_string(size - 1) + total, 1000, size - 1000},
        {"bytes=10-19", 206, "bytes 10-19" + total, 10, 10},
        {"bytes=" + std::to_string(size - 1) + "-", 206,
         "bytes " + std::to_string(size - 1) + "-" + std::to_string(size - 1) + total, size - 1, 1},
        {"bytes=5-99999999", 206, "bytes 5-" + std::to_string(size - 1) + total, 5, size - 5},
        {"bytes=" + std::to_string(size) + "-", 416, "bytes */" + std::to_string(size), 0, 0},
        {"bytes=" + std::to_string(size + 7) + "-9999999", 416, "bytes */" + std::to_string(size),
         0, 0},
        {"bytes=20-10", 200, "", 0, size},  // not understood: the whole file
        {"pages=1-2", 200, "", 0, size},
    };
    CatalogServer server(LoadCatalog(demo.folder.path), ServerOptions());
    Poco::Net::HTTPClientSession session("127.0.0.1", server.Port());
    session.setKeepAlive(true);
    for (const Case& c : cases) {
        const Reply reply = Get(session, kInstallerPath, c.range);
        EXPECT_EQ(reply.status, c.status) << c.range;
        // A missing header reads as "", so the rows with an empty contentRange check that none was
        // sent.
        EXPECT_EQ(reply.response.get("Content-Range", ""), c.contentRange) << c.range;
        // Poco reports a missing length as a negative number, so the 416 rows also require an
        // explicit length of 0.
        EXPECT_EQ(reply.response.getContentLength64(), static_cast<Poco::Int64>(c.length))
            << c.range;
        EXPECT_TRUE(reply.response.getKeepAlive()) << c.range;
        if (c.status != 416) {
            // Comparing inside EXPECT_TRUE prints just the range on a mismatch, not two long
            // random bodies.
            EXPECT_TRUE(reply.body == demo.installer.substr(c.first, c.length)) << c.range;
        }
    }
}

TEST(FileServingTest, NothingButTheCatalogFilesIsReachable) {
    DemoCatalogFolder demo;
    TempFolder outside;
    WriteFile(outside / "secret.txt", "secret");
    // Both links are in place before LoadCatalog runs, so the server has them in its folder from
    // the start.
    std::filesystem::create_symlink(outside / "secret.txt", demo.folder / "files/secret.txt");
    std::filesystem::create_symlink(outside.path, demo.folder / "files/outside");
    CatalogServer server(LoadCatalog(demo.folder.path), ServerOptions());
    Poco::Net::HTTPClientSession session("127.0.0.1", server.Port());

    // A path that climbs out and really ends at the secret. If the folders were /tmp/a and /tmp/b,
    // it would be "../b/secret.txt".
    const std::string outsideRelative =
        std::filesystem::relative(outside / "secret.txt", demo.folder.path).generic_string();
    const std::string targets[] = {
        "/files/../catalog.json",
        "/files/files/../../catalog.json",
        "/files/%2e%2e/catalog.json",
        "/files/%2E%2E%2Fcatalog.json",
        "/files/files%2f..%2f..%2fcatalog.json",
        "/files/" + outsideRelative,
        "/files//etc/passwd",
        "/files/%2Fetc%2Fpasswd",
        "/files/files/secret.txt",          // link to a file outside
        "/files/files/outside/secret.txt",  // link to a folder outside
        "/files/catalog.json",              // inside, but not a file the catalog offers
        "/files/notes/demo-2.0.html",       // embedded in answers, never downloaded
        "/files/files/",
        "/catalog.json",
    };
    for (const std::string& target : targets) {
        const Reply reply = Get(session, target);
        EXPECT_EQ(reply.status, 404) << target;
        // The file's text is also part of several targets' names, so a 404 page that repeats the
        // requested path would fail here too.
        EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
    }
    // Encoding is not refused as such: an escaped name of a catalog file still finds it.
    EXPECT_EQ(Get(session, "/files/files%2Fdemo-2.0.sh").body, demo.installer);
}

// A limited rate paces the whole file, which still arrives whole; the time is a lower bound only.
TEST(FileServingTest, ARateLimitPacesTheFile) {
    DemoCatalogFolder demo;
    ServerOptions options;
    // Half the file per second makes the transfer last about two seconds; the 1800 ms below leave
    // a tenth as slack.
    options.bytesPerSecond = demo.installer.size() / 2;
    CatalogServer server(LoadCatalog(demo.folder.path), options);
    Poco::Net::HTTPClientSession session("127.0.0.1", server.Port());
    // Get returns once the body has been read completely, so the measured time covers the whole
    // transfer. A steady clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    const Reply reply = Get(session, kInstallerPath);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, demo.installer);
}

}  // namespace
}  // namespace ResourcesServerTests
