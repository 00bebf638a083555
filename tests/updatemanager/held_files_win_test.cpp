// Files that another program holds for a moment: a scanner looking at a new download, a product
// still closing while its files are replaced. A handle of the test, opened as that program opens
// the file, stands for it; a thread lets it go once the updater has found it held, or it is kept
// throughout, for the updater's whole 30 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "InstallerTestSupport.h"
#include "ZipExtractionTestSupport.h"

// After the archive helpers: the TLS set-up it brings in makes their Poco names ambiguous.
#include "DownloadTestSupport.h"
#include "platform/system/windows_headers_win.h"
#include "platform/text/utf8_path.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/LocalServer.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/install/ConfirmFile.h"
#include "updatemanager/src/install/Installer.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;

// The file opened with `access` and `sharing`; let go on request or when this goes.
class HeldFile {
public:
    HeldFile(const std::filesystem::path& file, DWORD access, DWORD sharing)
        : handle(CreateFileW(file.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << file;
    }
    ~HeldFile() {
        if (releaser.joinable()) releaser.join();
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Lets go, from another thread, once `condition` holds (or after WaitUntil's deadline).
    void ReleaseWhen(std::function<bool()> condition) {
        releaser = std::thread([this, condition] {
            WaitUntil(condition);
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        });
    }

private:
    HANDLE handle;
    std::thread releaser;
};

// Logged by the updater each time it finds a file held and will try again.
const char heldLine[] = "is held by another program (error 32";

class HeldInstallerTest : public testing::Test {
protected:
    void SetUp() override {
        TrustTestPublisher();
        setup = SignedInstaller(folder / InstallerName("setup"), 0);
    }

    CapturedLog log{"install=debug"};
    TempFolder folder;
    Installer installer;
    std::filesystem::path setup;
};

// A lock on its bytes is held the same way; see tests/platform/held_file_win_test.cpp.
TEST_F(HeldInstallerTest, ADownloadHeldForAMomentIsCheckedAndRunOnceReleased) {
    struct Case {
        const char* name;
        DWORD access;
        DWORD sharing;
    };
    const Case cases[] = {
        {"opened sharing nothing", GENERIC_READ, 0},
        {"opened for writing", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(std::filesystem::path(setup) += ".args");
        const std::size_t linesBefore = log.Lines().size();
        const auto foundHeld = [&] {
            const std::vector<std::string> lines = log.Lines();
            return std::any_of(
                lines.begin() + linesBefore, lines.end(),
                [](const std::string& line) { return line.find(heldLine) != std::string::npos; });
        };
        HeldFile scanner(setup, c.access, c.sharing);
        scanner.ReleaseWhen(foundHeld);
        EXPECT_TRUE(installer.RunInstaller(setup.string(), true, kTestRelease));
        EXPECT_FALSE(StartedWith(setup).empty());
        EXPECT_TRUE(foundHeld());
    }
}

TEST_F(HeldInstallerTest, ADownloadHeldThroughoutFailsWithoutRunning) {
    HeldFile scanner(setup, GENERIC_READ, 0);
    EXPECT_FALSE(installer.RunInstaller(setup.string(), true, kTestRelease));
    EXPECT_TRUE(StartedWith(setup).empty());
    EXPECT_TRUE(log.HasLineWith("is still held by another program after 30.0 s (error 32"));
}

class HeldZipTest : public ZipTests::ZipExtractionTest {
protected:
    void SetUp() override {
        ZipExtractionTest::SetUp();
        WriteFile(destination / "version.txt", "1.0");
    }

    // A new file and a replacement for the installed one.
    static std::string Update() {
        return ZipTests::StoredZip({{"added.txt", "new"}, {"version.txt", "2.0"}});
    }

    CapturedLog log{"install=debug"};
};

TEST_F(HeldZipTest, AnInstalledFileHeldForAMomentIsReplacedOnceReleased) {
    // As a product still closing holds its files: without sharing their deletion.
    HeldFile product(destination / "version.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    product.ReleaseWhen([this] { return log.HasLineWith(heldLine); });
    EXPECT_TRUE(Extract(Update()));
    EXPECT_EQ(ZipTests::TreeOf(destination),
              (ZipTests::Tree{{"added.txt", "new"}, {"version.txt", "2.0"}}));
    EXPECT_TRUE(log.HasLineWith(heldLine));
}

TEST_F(HeldZipTest, AnInstalledFileHeldThroughoutLeavesTheTreeAsItWas) {
    const ZipTests::Tree before = ZipTests::TreeOf(destination);
    std::set<std::string> neighbours = ZipTests::NamesIn(root);
    neighbours.insert(archive().filename().string());
    {
        HeldFile product(destination / "version.txt", GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_FALSE(Extract(Update()));
    }
    EXPECT_EQ(ZipTests::TreeOf(destination), before);
    EXPECT_EQ(ZipTests::NamesIn(root), neighbours) << "a folder used while unpacking was left";
    EXPECT_TRUE(log.HasLineWith("is still held by another program after 30.0 s (error 32"));
}

// Reading a confirm file or a download for its digest while a scanner holds it: the log names
// the sharing violation, and a held confirm file is kept for the next check.
TEST(HeldChecksTest, AHeldConfirmFileIsNamedSoAndKept) {
    CapturedLog log{"update_manager=debug"};
    TempFolder folder;
    Installer installer;
    installer.installerPath = folder / "setup.exe";
    const std::filesystem::path confirm = installer.GetConfirmPath();
    const std::string confirmText = Platform::PathToUtf8(confirm);
    WriteFile(installer.installerPath, std::string(1000, 'x'));
    WriteFile(confirm, R"({"size": "1000"})");
    {
        HeldFile scanner(confirm, GENERIC_READ, 0);
        installer.RefreshStatus("1.0", "2.0");
        EXPECT_EQ(installer.status, ProductStatus::DownloadPaused);
        EXPECT_TRUE(log.HasLineWith("Error reading confirm file " + confirmText + "(error 32"));
    }
    ASSERT_TRUE(std::filesystem::exists(confirm));
    installer.RefreshStatus("1.0", "2.0");
    EXPECT_EQ(installer.status, ProductStatus::InstallerAvailable);

    // A confirm file that no longer matches is removed, unless a reader that shares no deletion
    // holds it.
    WriteFile(confirm, R"({"size": "999"})");
    {
        HeldFile scanner(confirm, GENERIC_READ, FILE_SHARE_READ);
        installer.RefreshStatus("1.0", "2.0");
        EXPECT_TRUE(log.HasLineWith("Failed to remove " + confirmText + "(error 32"));
    }
    EXPECT_TRUE(std::filesystem::exists(confirm));
}

TEST(HeldChecksTest, ADownloadHeldWhileReadForItsDigestSaysSo) {
    TempFolder folder;
    WriteFile(folder / "setup.exe", "installer");
    HeldFile scanner(folder / "setup.exe", GENERIC_READ, 0);
    const FileDigest digest = ComputeFileDigest(folder / "setup.exe", DigestAlgorithm::Sha256);
    EXPECT_TRUE(digest.hex.empty());
    ASSERT_TRUE(digest.failure);
    EXPECT_TRUE(Platform::IsHeldByAnotherProgram(*digest.failure)) << digest.failure->code;
}

// A partial download that a scanner holds when the transfer goes on with it: the log names the
// sharing violation, and the partial file stays as it was for the next attempt.
TEST(HeldChecksTest, APartialDownloadHeldWhenTheTransferResumesSaysSo) {
    const std::string body = RandomBody(300000);
    const std::string partial = body.substr(0, 100000);
    struct Case {
        const char* name;
        std::int64_t downloadedSize;  // other than the file's size: the file is begun anew
        const char* logged;
    };
    const Case cases[] = {
        {"resumed", 100000, "cannot open the file for writing: error 32"},
        {"begun anew", 50000, "cannot open the file for writing: error 32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log{"download=debug"};
        TempFolder folder;
        TestSupport::LocalServer server;
        server.Serve("/setup.exe", body);
        DownloadItem item = ItemFor(server.Url("/setup.exe"), folder / "setup.exe", body);
        item.downloadedSize = c.downloadedSize;
        WriteFile(folder / "setup.exe", partial);
        BackgroundDownloader downloader;
        {
            HeldFile scanner(folder / "setup.exe", GENERIC_READ, 0);
            const DownloaderState state = DownloadAndWait(downloader, item);
            EXPECT_TRUE(state == Interrupted || state == Failed) << state;
        }
        EXPECT_TRUE(log.HasLineWith(c.logged));
        EXPECT_EQ(ReadFile(folder / "setup.exe"), partial);
    }
}

}  // namespace
}  // namespace Velmora::UpdateManager
