/*
 * Takes updates through the engine from the server's answer over the download and its confirm file
 * to the install thread and back, and checks the statuses, events, log lines and files left on the
 * way. A test publishes a release, starts the engine, adds the product, launches the download or
 * the installer and then ticks until the outcome shows. Test installers that wait for the file
 * named by released hold a run in progress until the test writes that file, which makes the states
 * in between observable. A second fixture blocks the install thread and fills its queue to show
 * what a refused hand-over does.
 */
#include <Poco/Zip/Compress.h>

#include "EngineTestSupport.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/install/InstallThread.h"

namespace EngineTests {
namespace {

using Texts = std::vector<std::string>;

const ProductKey synth{"synth", "soft"};

class UpdateFlowTest : public EngineTest {
protected:
    // Scanner rules that read the installed version from versionFile, which holds 1.0.
    std::string WriteScannerFile() {
        std::filesystem::create_directories(versionFile.parent_path());
        // The rule reads 1.0 until the installer rewrites this file, so a rescan after the
        // installation sees the new version.
        WriteFile(versionFile, R"({"version": "1.0"})");
        const std::filesystem::path definition = home / "scanner.json";
        WriteFile(definition,
                  R"({"scanner": [{"sku": "synth", "name": "Synth", "rules": [{"json": ")" +
                      JsonText(versionFile) + R"("}]}]})");
        return definition.string();
    }

    // Needs a published synth 2.0 and a started engine. It ends with the installer launched but
    // not yet running: the next tick hands it to the install thread, so callers can still arrange
    // things before that. A failed ASSERT leaves only this helper, and the calling test goes on.
    void DownloadAndLaunchInstaller() {
        AddProduct(synth, "1.0");
        ASSERT_EQ(Status(synth), ProductStatus::UpdateNeeded);
        ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
        EXPECT_EQ(Status(synth), ProductStatus::DownloadInProgress);
        ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
        ASSERT_EQ(Status(synth), ProductStatus::InstallerAvailable);
        ASSERT_TRUE(engine->LaunchInstaller(synth, true, "", ""));
        EXPECT_EQ(Status(synth), ProductStatus::InstallerStart);
    }

    const std::filesystem::path versionFile = home / "Synth" / "version.json";
    const std::filesystem::path released = home / "released";
    const std::string installerName = InstallerName("synth-2.0");
    // Built from installerName, so it has to be declared after it: members are initialised in the
    // order of declaration.
    const std::filesystem::path downloaded = downloads / installerName;
};

TEST_F(UpdateFlowTest, SingleFileUpdateGoesFromDescriptionToTheInstalledNewVersion) {
    const std::string installer =
        VersionWritingInstaller(home / "staging", versionFile, "2.0", released);
    Publish("synth", "2.0", installerName, installer);
    StartEngine(WriteScannerFile());

    DownloadAndLaunchInstaller();
    EXPECT_EQ(ReadFile(downloaded), installer);
    // The whole text is compared, so the order of the keys, the quotes round the size and the
    // absence of a sha256 key all count.
    EXPECT_EQ(ReadTextFile(downloads / (installerName + ".confirm")),
              "{\n    \"size\": \"" + std::to_string(installer.size()) +
                  "\",\n    \"checksum\": \"" + Md5(installer) + "\",\n    \"extension\": \"" +
                  installerExtension + "\"\n}\n");
    ASSERT_FALSE(events.progress.empty());
    EXPECT_TRUE(events.progress.back().finished);
    // The last event reports 100.0, while the ones before it report a fraction of at most 1.0. The
    // loop bound i + 1 leaves that last event out.
    EXPECT_EQ(events.progress.back().progress, 100.0);
    for (std::size_t i = 0; i + 1 < events.progress.size(); ++i) {
        EXPECT_FALSE(events.progress[i].finished);
        EXPECT_LE(events.progress[i].progress, 1.0);
    }

    Tick();
    // The installer waits for its release, so the install is seen in progress.
    EXPECT_EQ(Status(synth), ProductStatus::InstallInProgress);
    // Even a forced download is refused now, since it could replace the file that is being
    // installed.
    EXPECT_FALSE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
    EXPECT_TRUE(std::filesystem::exists(downloaded));
    WriteFile(released, "");
    ASSERT_TRUE(TickUntil([&] { return !events.installs.empty(); }));

    // The statuses "download in progress" and "installer start", set by the two launches, bring no
    // event of their own; the helper checks them through Status instead. The last event says
    // "install complete", though the product is up to date by the time it is read below.
    EXPECT_EQ(events.DistinctStatuses(), (Texts{"update needed", "installer available",
                                                "install in progress", "install complete"}));
    ASSERT_EQ(events.installs.size(), 1u);
    EXPECT_EQ(events.installs[0].productId, "synth");
    EXPECT_EQ(events.installs[0].productType, "soft");
    EXPECT_TRUE(events.installs[0].success);
    EXPECT_FALSE(events.installs[0].uninstall);
    EXPECT_EQ(Status(synth), ProductStatus::UpToDate);
    // This is the installed version, read again by the scanner from the file the installer
    // rewrote; AddProduct had given 1.0.
    EXPECT_EQ(engine->GetProduct(synth).description.version, "2.0");
    EXPECT_EQ(ArgumentsOfCopyRun(downloaded, home / "staging"),
              (Texts{"/VERYSILENT", "/NORESTART"}));
    EXPECT_EQ(LogLinesWith("State for product"),
              (Texts{"info update_manager: State for product synth (soft) switch from download in "
                     "progress to installer available",
                     "info update_manager: State for product synth (soft) switch from installer "
                     "start to install in progress"}));
    EXPECT_EQ(LogLinesWith("Install of product"),
              Texts{"notice update_manager: Install of product 'soft/synth' succeeded"});
}

TEST_F(UpdateFlowTest, InstallerThatFailsEndsInAFailedInstall) {
    // Written before the launch, so the installer finds its release at once and does not wait.
    WriteFile(released, "");
    Publish("synth", "2.0", installerName,
            VersionWritingInstaller(home / "staging", versionFile, "2.0", released, 1));
    StartEngine();

    DownloadAndLaunchInstaller();
    ASSERT_TRUE(TickUntil([&] { return !events.installs.empty(); }));
    EXPECT_FALSE(events.installs[0].success);
    // The event carries the failure itself; by the time the status is read, the record has been
    // taken back and refreshed.
    EXPECT_EQ(events.statuses.back(), "error");
    // The verified installer stays for another attempt.
    EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);
    EXPECT_EQ(
        LogLinesWith("Install of product"),
        Texts{"notice update_manager: Install of product 'soft/synth' failed or was cancelled"});
}

// Without a scanner the rescan after the installation still finds the version the caller gave
// (the updater gives "0.0"): only the installer's own outcome can say that it succeeded.
TEST_F(UpdateFlowTest, CompletedInstallSucceedsThoughTheRescanFindsTheOldVersion) {
    WriteFile(released, "");
    // The Windows test installer writes into an existing folder only.
    std::filesystem::create_directories(versionFile.parent_path());
    Publish("synth", "2.0", installerName,
            VersionWritingInstaller(home / "staging", versionFile, "2.0", released));
    StartEngine();

    DownloadAndLaunchInstaller();
    ASSERT_TRUE(TickUntil([&] { return !events.installs.empty(); }));
    EXPECT_TRUE(events.installs[0].success);
    EXPECT_FALSE(events.installs[0].uninstall);
    EXPECT_EQ(LogLinesWith("Install of product"),
              Texts{"notice update_manager: Install of product 'soft/synth' succeeded"});
}

TEST_F(UpdateFlowTest, NewerReleaseDuringTheDownloadKeepsTheOldFileAndAsksAgain) {
    const std::string oldBody = RandomBody(50000, 1);
    const std::string oldUrl = Publish("synth", "2.0", "synth-2.0.bin", oldBody);
    StartEngine();
    AddProduct(synth, "1.0");
    ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
    const std::string newUrl = Publish("synth", "3.0", "synth-3.0.bin", RandomBody(60000, 2));
    ASSERT_TRUE(engine->RefreshProduct(synth));
    // The refresh has seen 3.0, but the record keeps the link of the transfer under way; otherwise
    // the old body would be filed and checked as the new release.
    EXPECT_EQ(engine->GetProduct(synth).installer.downloadUrl, oldUrl);

    ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
    ASSERT_FALSE(events.progress.empty());
    EXPECT_TRUE(events.progress.back().finished);
    // At the final progress event the old file still counts as an available installer. The newer
    // release takes its place only after that.
    EXPECT_EQ(events.statusesAtProgress.back(), ProductStatus::InstallerAvailable);
    EXPECT_EQ(ReadFile(downloads / "synth-2.0.bin"), oldBody);
    EXPECT_TRUE(std::filesystem::exists(downloads / "synth-2.0.bin.confirm"));
    // One request comes from adding the product, one from the refresh above and one from the
    // engine asking again when the download ends.
    EXPECT_EQ(RequestsFor(ApiPath("soft", "synth")).size(), 3u);
    // The product now points at the newer release, which is not downloaded yet.
    const Installer& installer = engine->GetProduct(synth).installer;
    EXPECT_EQ(installer.downloadUrl, newUrl);
    EXPECT_EQ(installer.installerPath, downloads / "synth-3.0.bin");
    EXPECT_EQ(Status(synth), ProductStatus::UpdateNeeded);
}

TEST_F(UpdateFlowTest, ConfirmFileThatCannotBeWrittenEndsInADownloadError) {
    Publish("synth", "2.0", "synth-2.0.bin", RandomBody(50000));
    // A folder, not to be removed, stands where the confirm file belongs.
    std::filesystem::create_directories(downloads / "synth-2.0.bin.confirm");
    WriteFile(downloads / "synth-2.0.bin.confirm" / "kept", "");
    StartEngine();
    AddProduct(synth, "1.0");
    ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
    ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
    // The body itself can be fetched in full; it is the missing confirm file that keeps it from
    // counting as an available installer.
    EXPECT_EQ(Status(synth), ProductStatus::DownloadError);
    EXPECT_EQ(LogLinesWith("Could not write the confirm file").size(), 1u);
}

// An answer whose link is not http or https ends the update as a download error, as the window
// shows any failed download, instead of leaving it waiting for a transfer that never starts.
TEST_F(UpdateFlowTest, FtpLinkEndsInADownloadError) {
    // Size 100 and the MD5 of "x" fit no common body, which does not matter because nothing is
    // transferred.
    server.Serve(
        ApiPath("soft", "synth"),
        Answer({{"synth", "2.0", "ftp://127.0.0.1/synth-2.0.bin", 100, Md5("x"), "", ""}}));
    RunUntilTheDownloadEnds(synth);
    EXPECT_EQ(Status(synth), ProductStatus::DownloadError);
    EXPECT_EQ(LogLinesWith("is not an http or https link").size(), 1u);
}

// Until the engine takes a record back, the record is the install thread's: no refresh may turn
// it into "installer available" again, so a second launch cannot run a second installer.
TEST_F(UpdateFlowTest, RecordWithTheInstallThreadIsLeftAlone) {
    const std::filesystem::path staging = home / "staging";
    const std::filesystem::path runs = home / "runs";
    InstallerBehaviour behaviour;
    behaviour.countsRunsIn = runs;
    behaviour.releasedBy = released;
    // A failing run leaves the installer available afterwards, which the last launch of this test
    // needs.
    behaviour.exitCode = 1;
    WriteTestInstaller(staging, behaviour);
    // Signing comes after the installer is written and before its bytes are read for publishing,
    // so the published file is the signed one.
    SignAsPublisher(staging, kSynth20);
    Publish("synth", "2.0", installerName, ReadFile(staging));
    StartEngine();
    DownloadAndLaunchInstaller();
    // A negative value stands for no progress yet: the installer is launched, but no tick has
    // handed it over.
    EXPECT_LT(engine->GetProduct(synth).installer.installProgress, 0.0);
    Tick();
    ASSERT_EQ(Status(synth), ProductStatus::InstallInProgress);

    // Tries every call that could take the record away from the install thread. The refresh
    // reports success but must leave the status as it is, and the status is read again at the end
    // because a refused call must not change it either.
    const auto launchesAreRefused = [&](ProductStatus held) {
        EXPECT_TRUE(engine->RefreshProduct(synth));
        EXPECT_EQ(Status(synth), held);
        EXPECT_FALSE(engine->LaunchInstaller(synth, false, "", ""));
        EXPECT_FALSE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
        EXPECT_FALSE(engine->CancelDownload(synth));
        EXPECT_TRUE(std::filesystem::exists(downloaded));
        EXPECT_EQ(Status(synth), held);
    };
    launchesAreRefused(ProductStatus::InstallInProgress);
    // Finished by the worker but not yet taken back by the engine.
    WriteFile(released, "");
    // Polls with UpdateProductStates instead of Tick, because a tick would also take the record
    // back and the Error status in between could go unseen.
    ASSERT_TRUE(WaitUntil([&] {
        engine->UpdateProductStates();
        return Status(synth) != ProductStatus::InstallInProgress;
    }));
    launchesAreRefused(ProductStatus::Error);

    ASSERT_TRUE(TickUntil([&] { return !events.installs.empty(); }));
    EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);
    // Each run adds one line, so a single "run" proves that none of the refused launches started
    // the installer.
    EXPECT_EQ(ReadFile(runs), "run\n");
    EXPECT_TRUE(engine->LaunchInstaller(synth, false, "", ""));
}

TEST_F(UpdateFlowTest, TickWithNothingNewLogsNothingAndFiresNothing) {
    const std::string body = RandomBody(50000);
    for (const std::string sku : {"current", "needed", "paused", "ready"}) {
        Publish(sku, "2.0", sku + ".bin", body);
    }
    std::filesystem::create_directories(downloads);
    // The first 20000 of 50000 bytes without a confirm file make a paused download, while the full
    // file with a confirm file of matching size makes an available installer. No checksum is
    // needed in that confirm file.
    WriteFile(downloads / "paused.bin", body.substr(0, 20000));
    WriteFile(downloads / "ready.bin", body);
    WriteFile(downloads / "ready.bin.confirm", R"({"size": "50000", "extension": ".bin"})");
    StartEngine();
    const std::pair<std::string, ProductStatus> products[] = {
        {"current", ProductStatus::UpToDate},      {"needed", ProductStatus::UpdateNeeded},
        {"paused", ProductStatus::DownloadPaused}, {"ready", ProductStatus::InstallerAvailable},
        {"undescribed", ProductStatus::Unknown},
    };
    // Each product rests in a different status. Only "current" is added at the offered 2.0, and
    // "undescribed" was never published, so its request brings no description.
    for (const auto& [sku, status] : products) {
        AddProduct(ProductKey{sku, "soft"}, sku == "current" ? "2.0" : "1.0");
        ASSERT_EQ(Status(ProductKey{sku, "soft"}), status) << sku;
    }

    // Counted after the products are added, since adding them logs lines and fires events of its
    // own.
    const std::size_t lines = log.Lines().size();
    const std::size_t changes = events.statuses.size();
    const int listChanges = events.listChanges;
    for (int tick = 0; tick < 3; ++tick) Tick();
    EXPECT_EQ(LogLines().size(), lines);
    EXPECT_EQ(events.statuses.size(), changes);
    EXPECT_EQ(events.listChanges, listChanges);
    EXPECT_TRUE(events.progress.empty());
    EXPECT_TRUE(events.installs.empty());
}

// A waiting installer is refreshed on every tick; its confirm file is read again only when it
// or the installer changed on disk.
TEST_F(UpdateFlowTest, WaitingInstallerIsCheckedAgainOnlyWhenItsConfirmFileChanges) {
    const std::string body = RandomBody(50000);
    Publish("synth", "2.0", "synth.bin", body);
    const std::filesystem::path confirm = downloads / "synth.bin.confirm";
    std::filesystem::create_directories(downloads);
    WriteFile(downloads / "synth.bin", body);
    WriteFile(confirm, R"({"size": "50000", "extension": ".bin"})");
    StartEngine();
    AddProduct(synth, "1.0");
    ASSERT_EQ(Status(synth), ProductStatus::InstallerAvailable);
    Tick();

    // Other content of the same size and time: only a file read again would see it.
    const auto written = std::filesystem::last_write_time(confirm);
    // 50001 has as many digits as 50000, so the file keeps its length, and the next line puts its
    // old time back. Nothing on disk then tells of the change.
    WriteFile(confirm, R"({"size": "50001", "extension": ".bin"})");
    std::filesystem::last_write_time(confirm, written);
    Tick();
    Tick();
    EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);
    EXPECT_TRUE(std::filesystem::exists(confirm));

    // The new time makes the engine read the file again. Its 50001 does not match the 50000 bytes
    // of the installer, so the confirm file is removed and the download counts as paused.
    std::filesystem::last_write_time(confirm, written + std::chrono::seconds(1));
    Tick();
    EXPECT_EQ(Status(synth), ProductStatus::DownloadPaused);
    EXPECT_FALSE(std::filesystem::exists(confirm));
}

TEST_F(UpdateFlowTest, ZipInstallerUnpacksIntoTheProductsExtractFolderUnlessOneIsGiven) {
    const std::filesystem::path archive = home / "staging.zip";
    {
        std::ofstream out(archive, std::ios::binary);
        Poco::Zip::Compress compress(out, true);
        std::istringstream readme("Read me.\n");
        compress.addFile(readme, Poco::DateTime(), Poco::Path("readme.txt"));
        // Writes the archive's central directory, so it has to run while the stream is open. The
        // block then closes the stream before the archive is signed and read.
        compress.close();
    }
    Sign(archive, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile(), kSynth20);
    Publish("synth", "2.0", "synth-2.0.zip", ReadFile(archive));
    StartEngine();
    const std::filesystem::path own = home / "Own";
    const std::filesystem::path given = home / "Given";
    struct Case {
        std::string argument;
        std::filesystem::path destination;
    };
    // An empty argument falls back to the folder the product was added with; a given one wins over
    // it.
    for (const Case& c : {Case{"", own}, Case{given.string(), given}}) {
        SCOPED_TRACE(c.argument);
        engine->AddProduct(ScannedProduct(synth, "Synth", "1.0", own.string()));
        ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
        ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
        ASSERT_TRUE(engine->LaunchInstaller(synth, true, "", c.argument));
        EXPECT_EQ(engine->GetProduct(synth).installer.extractFolder, c.destination.string());
        // The events of the first round stay in the list, so the second round has to wait for
        // growth; a test for a non-empty list would pass at once.
        const std::size_t installs = events.installs.size();
        ASSERT_TRUE(TickUntil([&] { return events.installs.size() > installs; }));
        EXPECT_EQ(ReadFile(c.destination / "readme.txt"), "Read me.\n");
    }
}

// Records of no product keep the install thread busy and its queue full.
class FullInstallQueueTest : public UpdateFlowTest {
protected:
    // Members of this class are destroyed before those of its base, so an engine left to the base
    // would outlive busy and waiting while its install thread still points at them. Writing
    // released first lets the blocking installer end.
    ~FullInstallQueueTest() override {
        WriteFile(released, "");
        // The install thread goes with the engine, before the records it borrowed.
        engine.reset();
    }

    // Call it with the engine started. One record occupies the install thread with an installer
    // that waits for released, then empty records are pushed until the queue refuses one.
    void FillTheInstallQueue() {
        const std::filesystem::path blocking =
            SignedInstaller(home / InstallerName("blocking"), 0, released);
        busy.status = ProductStatus::InstallInProgress;
        busy.installerPath = blocking;
        busy.productId = kTestRelease.product;
        busy.offeredVersion = kTestRelease.version;
        ASSERT_TRUE(InstallThread::Instance()->Push(&busy));
        // Waits until the blocking installer runs, so busy has left the queue. Otherwise the
        // thread could take it out later and make room after the queue had seemed full.
        ASSERT_TRUE(WaitUntil([&] { return !StartedWith(blocking).empty(); }));
        // The limit of 1000 ends the loop if the queue never refuses, and the assertion below then
        // fails. The refused record stays as the last element of waiting.
        while (waiting.size() < 1000) {
            waiting.push_back(std::make_unique<Installer>());
            if (!InstallThread::Instance()->Push(waiting.back().get())) break;
        }
        ASSERT_LT(waiting.size(), 1000u);
    }

    Installer busy;
    // Held by pointer because the queue keeps the addresses of the records, which must not move
    // when the vector grows.
    std::vector<std::unique_ptr<Installer>> waiting;
};

TEST_F(FullInstallQueueTest, RefusedHandOverLeavesTheInstallerAvailableForALaterLaunch) {
    Publish("synth", "2.0", installerName,
            ReadFile(SignedInstaller(home / "staging", 0, {}, kSynth20)));
    StartEngine();
    DownloadAndLaunchInstaller();
    // Filled between the launch and the next tick, as that tick attempts the hand-over.
    FillTheInstallQueue();

    Tick();
    EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);
    EXPECT_EQ(events.statuses.back(), "installer available");
    EXPECT_EQ(LogLinesWith("switch from installer start"),
              Texts{"info update_manager: State for product synth (soft) switch from installer "
                    "start to installer available"});
    EXPECT_TRUE(StartedWith(home / "staging").empty());

    // Once the queue has room again, the product is handed over like any other. The records
    // of no product come back first, each logged as unknown (the last one was refused).
    WriteFile(released, "");
    // The blocking record makes up for the refused one: with 5 records in waiting, 4 were queued,
    // and busy brings the count to 5 again.
    ASSERT_TRUE(TickUntil(
        [&] { return LogLinesWith("to process completed installer").size() == waiting.size(); }));
    // The downloaded file is still there, so the second launch needs no new download.
    ASSERT_TRUE(engine->LaunchInstaller(synth, true, "", ""));
    ASSERT_TRUE(TickUntil([&] { return !events.installs.empty(); }));
    EXPECT_EQ(ArgumentsOfCopyRun(downloaded, home / "staging"),
              (Texts{"/VERYSILENT", "/NORESTART"}));
}

}  // namespace
}  // namespace EngineTests
