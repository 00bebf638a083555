/*
 * Checks the engine's table of products from outside: how entries are added, refreshed and looked
 * up, where their downloads go, and what the engine logs and waits for when it is destroyed. The
 * tests read the results from the entries, the recorded events, the log and the requests the
 * server received. What the server is to answer is set up before AddProduct, because adding a
 * product is what asks for its latest version.
 */
#include <stdexcept>

#include "EngineTestSupport.h"

namespace EngineTests {
namespace {

using Texts = std::vector<std::string>;

const ProductKey synth{"synth", "soft"};

// The second add takes over the new name, version, URL and path in the existing entry. 2.5 is
// still older than 3.0, so the status stays as it was and no second status event comes, while the
// list change is reported again.
TEST_F(EngineTest, AddingAProductAgainRefreshesItWithoutConfiguringItAgain) {
    Publish("synth", "2.0", "synth-2.0.bin", RandomBody(1000));
    StartEngine();
    AddProduct(synth, "1.0");
    EXPECT_EQ(events.statuses, Texts{"update needed"});
    EXPECT_EQ(events.listChanges, 1);

    const std::string newerUrl = Publish("synth", "3.0", "synth-3.0.bin", RandomBody(1000));
    engine->AddProduct(ScannedProduct(synth, "Synth Pro", "2.5", ""));
    const ProductEntry& entry = engine->GetProduct(synth);
    EXPECT_EQ(entry.description.name, "Synth Pro");
    EXPECT_EQ(entry.description.version, "2.5");
    EXPECT_EQ(entry.description.latestVersion, "3.0");
    EXPECT_EQ(entry.installer.downloadUrl, newerUrl);
    EXPECT_EQ(entry.installer.installerPath, downloads / "synth-3.0.bin");
    EXPECT_EQ(events.statuses, Texts{"update needed"});
    EXPECT_EQ(events.listChanges, 2);
}

TEST_F(EngineTest, ProductWithoutResourcesIsNeverAskedForAndStaysUnknown) {
    StartEngine();
    ScannedProduct product({"local", "soft"}, "Local", "1.0", "");
    // Without this flag set to false, the add would ask the server. With no latest version to
    // compare with, the status can't become more than Unknown.
    product.getResources = false;
    engine->AddProduct(product);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(Status({"local", "soft"}), ProductStatus::Unknown);
    EXPECT_EQ(engine->GetProduct({"local", "soft"}).description.latestVersion, "");
}

// GetProduct throws, while the operations return false and leave the server alone.
TEST_F(EngineTest, UnknownProductIsRefusedByEveryOperation) {
    StartEngine();
    const ProductKey ghost{"ghost", "soft"};
    try {
        engine->GetProduct(ghost);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid map<K, T> key");
    }
    EXPECT_FALSE(engine->RefreshProduct(ghost));
    EXPECT_FALSE(engine->LaunchDownload(ghost, UpdateManager::ForceDownload));
    EXPECT_FALSE(engine->StopDownload(ghost));
    EXPECT_FALSE(engine->CancelDownload(ghost));
    EXPECT_FALSE(engine->LaunchInstaller(ghost, true, "", ""));
    // Five refused calls leave four lines: RefreshProduct refuses without naming the product in
    // the log, and CancelDownload logs the same text as StopDownload.
    EXPECT_EQ(LogLinesWith("ghost"),
              (Texts{"error update_manager: Could not find product info for ghost while launching "
                     "download",
                     "error update_manager: Could not find product info for ghost while stopping "
                     "download",
                     "error update_manager: Could not find product info for ghost while stopping "
                     "download",
                     "warning update_manager: Could not find product info for ghost while "
                     "launching install"}));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(EngineTest, DownloadPathIsTheLastSegmentOfTheUrlInTheDownloadsFolder) {
    StartEngine();
    // The query and fragment are cut off before the last separator is looked for, or
    // "get?next=/a/setup.exe" would give setup.exe. A backslash separates too. An empty last
    // segment or ".." gives the folder itself, so no URL here leads out of it.
    const std::pair<std::string, std::filesystem::path> cases[] = {
        {"http://host/files/setup.exe", downloads / "setup.exe"},
        // The query, often a signed link's secret, stays out of the name.
        {"http://host/files/setup.exe?token=abc&sig=def", downloads / "setup.exe"},
        {"http://host/get?next=/a/setup.exe", downloads / "get"},
        {"http://host/files/setup.exe#part", downloads / "setup.exe"},
        {"http://host/files/", downloads},
        {"http://host/files/..", downloads},
        {"C:\\cache\\setup.exe", downloads / "setup.exe"},
        {"setup.exe", downloads / "setup.exe"},
        {"", downloads},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(engine->GetDownloadPath(url), expected) << url;
    }
}

// A URL ending in a slash has no file name, so the installer path is the Downloads folder. The
// folder is empty here, which matters: a plain filesystem remove deletes an empty directory
// without complaint.
TEST_F(EngineTest, CancelNeverRemovesTheDownloadsFolderItself) {
    server.Serve(ApiPath("soft", "synth"),
                 Answer({{"synth", "2.0", server.Url("/files/"), 10, "", "", ""}}));
    std::filesystem::create_directories(downloads);
    StartEngine();
    AddProduct(synth, "1.0");
    // Makes sure the dangerous path is really in place; otherwise the check after the cancel would
    // prove nothing.
    ASSERT_EQ(engine->GetProduct(synth).installer.installerPath, downloads);
    EXPECT_TRUE(engine->CancelDownload(synth));
    EXPECT_TRUE(std::filesystem::is_directory(downloads));
}

TEST_F(EngineTest, LogsItsLifeAndDumpsTheTableAtDebugLevel) {
    const std::string url = Publish("synth", "2.0", "synth-2.0.bin", RandomBody(1000));
    StartEngine();
    AddProduct(synth, "1.0");
    // The closing line is written by the destructor, so the log is read only after the engine is
    // gone.
    engine.reset();
    const Texts lines = LogLines();
    EXPECT_EQ(lines.front(), "info update_manager:  Initialize UpdateManager");
    EXPECT_EQ(lines.back(), "info update_manager:  Terminate UpdateManager");
    // Comparing the whole list also requires that the table is dumped exactly once for this one
    // product.
    EXPECT_EQ(
        LogLinesWith("Data for"),
        Texts{"debug update_manager: Data for synth:\n  URL:            " + url +
              "\n  SKU:            synth\n  Type:           soft\n  Local version:  1.0"
              "\n  Latest Version: 2.0\n  Installer File: \"" +
              (downloads / "synth-2.0.bin").string() + "\"\n  Status:         update needed"});
}

TEST_F(EngineTest, DestroyingTheEngineWaitsForTheInstallInProgress) {
    const std::filesystem::path released = home / "released";
    const std::filesystem::path versionFile = home / "version.json";
    Publish("synth", "2.0", InstallerName("synth"),
            VersionWritingInstaller(home / "staging", versionFile, "2.0", released));
    StartEngine();
    AddProduct(synth, "1.0");
    ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
    ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
    ASSERT_TRUE(engine->LaunchInstaller(synth, true, "", ""));
    Tick();
    // The installer must be running before the engine is destroyed, or there might be no install
    // to wait for.
    ASSERT_TRUE(WaitUntil([&] { return !StartedWith(home / "staging").empty(); }));

    // Written before the reset, since the reset blocks this thread and nobody else would write it.
    WriteFile(released, "");
    engine.reset();
    // Read without any waiting: the installer's result must already be there when the destructor
    // returns.
    EXPECT_EQ(ReadFile(versionFile), R"({"version": "2.0"})");
}

}  // namespace
}  // namespace EngineTests
