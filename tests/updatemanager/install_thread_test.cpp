#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "DownloadTestSupport.h"
#include "InstallerTestSupport.h"
#include "tests/foundation/LogTestSupport.h"
#include "updatemanager/src/install/InstallThread.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;

class InstallThreadTest : public testing::Test {
protected:
    void SetUp() override {
        TrustTestPublisher();
        InstallThread::Destroy();
        thread = InstallThread::Instance();
    }
    void TearDown() override {
        Release();
        InstallThread::Destroy();
    }

    // A record of the product that the test installers are signed for.
    Installer& Record() {
        Installer& record = records.emplace_back();
        record.productId = kTestRelease.product;
        record.offeredVersion = kTestRelease.version;
        return record;
    }
    // A record whose signed installer runs until Release() is called.
    Installer& Blocking() {
        Installer& record = Record();
        record.installerPath = SignedInstaller(folder / InstallerName("long"), 0, release);
        record.status = ProductStatus::InstallInProgress;
        return record;
    }
    Installer& Quick(const std::string& name, ProductStatus status, int exitCode = 0) {
        Installer& record = Record();
        record.installerPath = SignedInstaller(folder / InstallerName(name), exitCode);
        record.status = status;
        return record;
    }
    void Release() { WriteFile(release, ""); }
    std::vector<Installer*> Completed(std::size_t count) {
        std::vector<Installer*> done;
        EXPECT_TRUE(WaitUntil([&] {
            Installer* record = nullptr;
            while (thread->PopCompleted(record)) done.push_back(record);
            return done.size() >= count;
        }));
        return done;
    }

    CapturedLog log{"install=debug"};
    TempFolder folder;
    std::filesystem::path release = folder / "release";
    std::deque<Installer> records;  // stable addresses
    InstallThread* thread = nullptr;
};

TEST_F(InstallThreadTest, FullQueueRefusesTheNextRecordAndOrderIsKept) {
    Installer& busy = Blocking();
    ASSERT_TRUE(thread->Push(&busy));
    ASSERT_TRUE(WaitUntil([&] { return !StartedWith(busy.installerPath).empty(); }));

    std::vector<Installer*> waiting;
    for (int i = 0; i < 128; ++i) {
        Installer& record = records.emplace_back();
        record.installerPath = folder / ("r" + std::to_string(i));
        record.status = ProductStatus::UpdateNeeded;
        ASSERT_TRUE(thread->Push(&record)) << i;
        waiting.push_back(&record);
    }
    Installer& refused = records.emplace_back();
    refused.installerPath = folder / "refused.exe";
    EXPECT_FALSE(thread->Push(&refused));
    EXPECT_FALSE(thread->Push(nullptr));
    EXPECT_NE(log.Lines().back().find("Installer command for \"" + refused.installerPath.string() +
                                      "\" failed to be pushed in the queue."),
              std::string::npos);

    Release();
    const std::vector<Installer*> done = Completed(129);
    ASSERT_EQ(done.size(), 129u);
    EXPECT_EQ(done[0], &busy);
    EXPECT_EQ(busy.status, ProductStatus::InstallComplete);
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        EXPECT_EQ(done[i + 1], waiting[i]);
        EXPECT_EQ(waiting[i]->status, ProductStatus::UpdateNeeded) << "left as it was";
    }
}

TEST_F(InstallThreadTest, RecordsAreProcessedByTheirStatus) {
    Installer& failing = Quick("fails", ProductStatus::InstallInProgress, 1);
    Installer& uninstallOk = records.emplace_back();
    uninstallOk.uninstallerPath = WriteInstallerScript(folder / InstallerName("uninstall-ok"), 0);
    uninstallOk.status = ProductStatus::UninstallInProgress;
    Installer& uninstallFails = records.emplace_back();
    uninstallFails.uninstallerPath =
        WriteInstallerScript(folder / InstallerName("uninstall-fails"), 1);
    uninstallFails.status = ProductStatus::UninstallInProgress;
    for (const auto* path : {&uninstallOk.uninstallerPath, &uninstallFails.uninstallerPath}) {
        std::filesystem::permissions(*path, std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
    }
    for (Installer* record : {&failing, &uninstallOk, &uninstallFails}) thread->Push(record);
    const std::vector<Installer*> done = Completed(3);
    EXPECT_EQ(done, (std::vector<Installer*>{&failing, &uninstallOk, &uninstallFails}));
    EXPECT_EQ(failing.status, ProductStatus::Error);
    EXPECT_EQ(uninstallOk.status, ProductStatus::UninstallComplete);
    EXPECT_EQ(uninstallFails.status, ProductStatus::UninstallInProgress);
    EXPECT_NE(log.Lines()[0].find("| info   | Start install thread"), std::string::npos);
}

TEST_F(InstallThreadTest, StopLeavesWaitingRecordsUnprocessed) {
    Installer& busy = Blocking();
    Installer& waiting = Quick("waiting", ProductStatus::InstallInProgress);
    thread->Push(&busy);
    thread->Push(&waiting);
    ASSERT_TRUE(WaitUntil([&] { return !StartedWith(busy.installerPath).empty(); }));
    std::atomic<bool> stopping{false};
    std::thread stopper([&] {
        stopping = true;
        thread->Stop();
    });
    // Stop cannot be watched from outside; it has had ample time to ask once its thread runs.
    ASSERT_TRUE(WaitUntil([&] { return stopping.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Release();
    stopper.join();
    EXPECT_EQ(busy.status, ProductStatus::InstallComplete);
    EXPECT_EQ(waiting.status, ProductStatus::InstallInProgress);
    EXPECT_TRUE(StartedWith(waiting.installerPath).empty());
}

}  // namespace
}  // namespace Velmora::UpdateManager
