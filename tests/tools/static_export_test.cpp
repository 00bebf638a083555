/*
 * Checks that a static export can replace the running server. It exports the demo catalog, starts
 * a CatalogServer on the same folder with the same base URL, and compares the answers and files of
 * the two byte by byte.
 */
#include <Poco/Net/HTTPClientSession.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/tools/ResourcesServerTestSupport.h"
#include "tools/resources-server/CatalogServer.h"
#include "tools/resources-server/Run.h"

namespace ResourcesServerTests {
namespace {

using Velmora::ResourcesServer::CatalogServer;
using Velmora::ResourcesServer::LoadCatalog;
using Velmora::ResourcesServer::RunResourcesServer;
using Velmora::ResourcesServer::ServerOptions;

TEST(StaticExportTest, ExportedAnswersAndFilesEqualWhatTheServerGives) {
    DemoCatalogFolder demo;
    const std::string baseUrl = "https://cdn.example.invalid/releases";
    TempFolder out;
    std::ostringstream said;
    // The export gets the base URL with a final slash, the live server below without. Equal
    // answers therefore also show that the slash makes no difference to the links.
    ASSERT_EQ(RunResourcesServer({"--catalog", demo.folder.path.string(), "--export",
                                  out.path.string(), "--base-url", baseUrl + "/"},
                                 said, said),
              0)
        << said.str();

    ServerOptions options;
    options.baseUrl = baseUrl;
    CatalogServer server(LoadCatalog(demo.folder.path), options);
    Poco::Net::HTTPClientSession session("127.0.0.1", server.Port());
    // Each name a product answers to gets a file of its own, so DEMO and its id 1234 are two
    // entries.
    const std::string queries[] = {"soft/DEMO", "soft/1234", "soft/OTHER", "firmware/DEMO"};
    for (const std::string& query : queries) {
        const std::string path = "/api/resources/" + query + "/windows/latest";
        const Reply live = Get(session, path);
        ASSERT_EQ(live.status, 200) << path;
        // Joined as strings because `path` begins with a slash; the path operator would drop the
        // output folder.
        EXPECT_EQ(ReadFile(out.path.string() + path), live.body) << path;
    }
    // Static hosts get the same digests as the live server, the SHA-256 beside the MD5.
    const std::string exported = ReadFile(out / "api/resources/soft/DEMO/windows/latest");
    EXPECT_NE(exported.find(R"("checksum":")" + Md5(demo.installer) + R"(","sha256":")" +
                            Sha256(demo.installer) + "\""),
              std::string::npos)
        << exported;
    std::size_t answers = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out / "api")) {
        // Adds 1 for a file and 0 for a folder. The total must match the queries, so an extra
        // answer would be noticed.
        answers += entry.is_regular_file();
    }
    EXPECT_EQ(answers, std::size(queries));

    const std::string files[] = {"files/demo-2.0.sh", "files/effects pack.zip", "files/other.sh",
                                 "files/firmware.bin"};
    for (const std::string& file : files) {
        // The exported name keeps its plain space, unlike the link to it.
        EXPECT_TRUE(ReadFile(out / ("files/" + file)) == ReadFile(demo.folder / file)) << file;
    }
}

}  // namespace
}  // namespace ResourcesServerTests
