// updater.exe under Wine while another program holds its files for a moment, or throughout: the
// downloaded installer, which a program opens for writing while it arrives (to the check that
// follows, a sharing violation as a scanner's hold is), and an installed file that the product
// still holds while a ZIP update replaces it. The holder is a copy of the test installer program
// ("hold", "hold-writing") that keeps the file until the test lets it go.
#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <map>
#include <sstream>

#include "tests/app/WineEndToEnd.h"

namespace {

using namespace UpdaterWineEndToEnd;
using namespace std::chrono_literals;

class WineHeldFilesTest : public UpdaterWineEndToEndTest {
protected:
    void SetUp() override {
        UpdaterWineEndToEndTest::SetUp();
        TestSupport::SetEnvironmentVariableForTest("UPDATER_LOG", "install=info");
        TestSupport::SetEnvironmentVariableForTest("UPDATER_LOG_FILE", WindowsPath(log));
    }
    void TearDown() override {
        Release();
        if (holding.joinable()) holding.join();
        TestSupport::UnsetEnvironmentVariableForTest("UPDATER_LOG");
        TestSupport::UnsetEnvironmentVariableForTest("UPDATER_LOG_FILE");
        UpdaterWineEndToEndTest::TearDown();
    }

    // Starts a program that holds `file` as `how` says until Release; returns once it does.
    void Hold(const std::string& how, const std::filesystem::path& file) {
        WriteProgram(holder,
                     how + " " + WindowsPath(file) + "\nwait " + WindowsPath(release) + "\n");
        holding = std::thread([this] {
            holderExitCode =
                Velmora::Platform::RunAndWait(
                    std::string(SOURCE_DIR) + "/cmake/run-under-wine",
                    "run-under-wine " + Velmora::Platform::QuoteArgument(holder.string()))
                    .value_or(-1);
        });
        // Its record of its start is written once it holds the file.
        const std::filesystem::path started = std::filesystem::path(holder) += ".args";
        ASSERT_TRUE(
            WaitUntil([&] { return std::filesystem::exists(started) || holderExitCode != -1; }));
        ASSERT_TRUE(std::filesystem::exists(started)) << "exit code " << holderExitCode;
    }
    void Release() const { WriteFile(release, ""); }

    bool Logged(const std::string& text) const {
        return ReadFile(log).find(text) != std::string::npos;
    }
    // Lets the file go once the updater has found it held twice: it waited and tried again.
    void ReleaseSoonAfterTheUpdaterFindsItHeld() {
        const std::string held = "is held by another program (error 32";
        const auto timesHeld = [&] {
            const std::string text = ReadFile(log);
            int count = 0;
            for (auto at = text.find(held); at != std::string::npos; at = text.find(held, at + 1))
                ++count;
            return count;
        };
        ASSERT_TRUE(WaitUntil([&] { return timesHeld() >= 2 || ended; }));
        ASSERT_GE(timesHeld(), 2) << ReadFile(log);
        Release();
    }

    // An installer that arrives slowly enough for the holder to open it on the way.
    void PublishSlowInstaller() {
        Behaviour slow;
        slow.stallAfterBytes = 40000;
        slow.stall = 6s;
        Publish(SignedInstaller(0), slow);
    }
    void WaitForThePartialDownload() const {
        ASSERT_TRUE(WaitUntil([&] {
            std::error_code missing;
            return std::filesystem::file_size(downloads / "setup.exe", missing) >= 40000 &&
                   !missing;
        }));
    }

    // Version 2.0 as a signed ZIP archive that replaces product-files/version.txt and adds a
    // file; it unpacks beside itself, in the Downloads folder.
    void PublishZip() {
        const std::filesystem::path archive = folder / "product.zip";
        {
            std::ofstream out(archive, std::ios::binary);
            Poco::Zip::Compress compress(out, true);
            for (const auto& [name, content] : updatedFiles) {
                std::istringstream in(content);
                compress.addFile(in, Poco::DateTime(), Poco::Path("product-files/" + name));
            }
            compress.close();
        }
        Sign(archive, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile(),
             ProductRelease("2.0"));
        Publish(ReadFile(archive), {}, "product.zip");
    }
    std::filesystem::path Installed() const { return downloads / "product-files"; }
    void InstallVersion1() const {
        std::filesystem::create_directories(Installed());
        WriteFile(Installed() / "version.txt", "version 1.0\n");
    }
    std::map<std::string, std::string> InstalledFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(Installed())) {
            files[entry.path().filename().string()] = ReadFile(entry.path());
        }
        return files;
    }

    const std::filesystem::path log = folder / "updater.log";
    const std::filesystem::path holder = folder / "holder.exe";
    const std::filesystem::path release = folder / "release";
    const std::map<std::string, std::string> updatedFiles = {{"version.txt", "version 2.0\n"},
                                                             {"added.txt", "new in 2.0\n"}};
    std::thread holding;
    std::atomic<int> holderExitCode{-1};
};

TEST_F(WineHeldFilesTest, ADownloadHeldForAMomentIsCheckedAndInstalledOnceReleased) {
    PublishSlowInstaller();
    StartUpdater({"my arg"});
    WaitForThePartialDownload();
    Hold("hold-writing", downloads / "setup.exe");
    ReleaseSoonAfterTheUpdaterFindsItHeld();
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_TRUE(InstallerRan());
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{WindowsPath(product), "my arg"}));
}

TEST_F(WineHeldFilesTest, ADownloadHeldThroughoutIsAFailedInstallThatNeverRan) {
    PublishSlowInstaller();
    StartUpdater({"my arg"});
    WaitForThePartialDownload();
    Hold("hold-writing", downloads / "setup.exe");
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(InstallFailedButtonsShown(window, "windows-held-download.png"));
    EXPECT_TRUE(Logged("is still held by another program after 30.0 s (error 32")) << ReadFile(log);
    EXPECT_FALSE(InstallerRan());
    Click(window, 375, 46 + 80);  // "Quit"
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_TRUE(NothingStarted());
}

TEST_F(WineHeldFilesTest, AnInstalledFileHeldForAMomentIsReplacedOnceReleased) {
    InstallVersion1();
    PublishZip();
    Hold("hold", Installed() / "version.txt");
    StartUpdater({"my arg"});
    ReleaseSoonAfterTheUpdaterFindsItHeld();
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(InstalledFiles(), updatedFiles);
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{WindowsPath(product), "my arg"}));
}

TEST_F(WineHeldFilesTest, AnInstalledFileHeldThroughoutLeavesTheInstalledFilesAsTheyWere) {
    InstallVersion1();
    const std::map<std::string, std::string> before = InstalledFiles();
    PublishZip();
    Hold("hold", Installed() / "version.txt");
    StartUpdater({"my arg"});
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(InstallFailedButtonsShown(window, "windows-held-installed-file.png"));
    EXPECT_TRUE(Logged("is still held by another program after 30.0 s (error 32")) << ReadFile(log);
    Release();
    holding.join();
    EXPECT_EQ(InstalledFiles(), before);
    Click(window, 375, 46 + 80);  // "Quit"
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_TRUE(NothingStarted());
}

}  // namespace
