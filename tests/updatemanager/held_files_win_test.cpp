// Files that another program holds for a moment: a scanner looking at a new download, a product
// still closing while its files are replaced. A handle of the test, opened as that program opens
// the file, stands for it; a thread lets it go after a while, or it is kept throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "InstallerTestSupport.h"
#include "ZipExtractionTestSupport.h"
#include "platform/windows_headers_win.h"
#include "tests/foundation/LogTestSupport.h"
#include "updatemanager/src/install/HeldFileRetry.h"
#include "updatemanager/src/install/Installer.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;
using namespace std::chrono_literals;

// The file opened with `access` and `sharing`; let go after a while or when this goes.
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

    // Lets go after `delay`, from another thread.
    void ReleaseAfter(std::chrono::milliseconds delay) {
        releaser = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        });
    }

private:
    HANDLE handle;
    std::thread releaser;
};

// Waits of a test end soon; the allowance is set back afterwards.
class ShortWaitForHeldFiles {
public:
    ShortWaitForHeldFiles() { SetHeldFileWaitLimitForTests(1s); }
    ~ShortWaitForHeldFiles() { SetHeldFileWaitLimitForTests(30s); }
};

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
        HeldFile scanner(setup, c.access, c.sharing);
        scanner.ReleaseAfter(1s);
        EXPECT_TRUE(installer.RunInstaller(setup.string(), true));
        EXPECT_FALSE(StartedWith(setup).empty());
        const std::vector<std::string> lines = log.Lines();
        EXPECT_NE(std::find_if(lines.begin() + linesBefore, lines.end(),
                               [](const std::string& line) {
                                   return line.find("is held by another program (error 32") !=
                                          std::string::npos;
                               }),
                  lines.end());
    }
}

TEST_F(HeldInstallerTest, ADownloadHeldThroughoutFailsWithoutRunning) {
    const ShortWaitForHeldFiles shortWait;
    HeldFile scanner(setup, GENERIC_READ, 0);
    EXPECT_FALSE(installer.RunInstaller(setup.string(), true));
    EXPECT_TRUE(StartedWith(setup).empty());
    EXPECT_TRUE(log.HasLineWith("is still held by another program after 1.0 s (error 32"));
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
    product.ReleaseAfter(1s);
    EXPECT_TRUE(Extract(Update()));
    EXPECT_EQ(ZipTests::TreeOf(destination),
              (ZipTests::Tree{{"added.txt", "new"}, {"version.txt", "2.0"}}));
    EXPECT_TRUE(log.HasLineWith("is held by another program (error 32"));
}

TEST_F(HeldZipTest, AnInstalledFileHeldThroughoutLeavesTheTreeAsItWas) {
    const ShortWaitForHeldFiles shortWait;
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
    EXPECT_TRUE(log.HasLineWith("is still held by another program after 1.0 s (error 32"));
}

}  // namespace
}  // namespace Velmora::UpdateManager
