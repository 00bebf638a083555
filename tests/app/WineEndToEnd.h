// The Windows program, updater.exe, run under Wine on the test's X display against a local
// resources server, with Authenticode-signed installers and a stand-in for the product. Both are
// copies of the Windows test installer program, which records how it was started (in
// "<own path>.args" unless told another file) and reads what else to do from settings appended
// to its own file.
// The Windows build must be there first (scripts/build-windows updater test_installer); these
// tests carry the label "wine" and scripts/test runs them after it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/processes/command_line.h"
#include "platform/processes/process.h"
#include "tests/app/Shell.h"
#include "tests/support/Environment.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/updatemanager/DownloadTestSupport.h"
#include "tests/updatemanager/InstallerTestSupport.h"

namespace UpdaterWineEndToEnd {

using namespace UpdateManagerTests;
using TestSupport::Behaviour;
using TestSupport::LocalServer;
using UpdaterEndToEnd::ProgramRuns;
using UpdaterEndToEnd::Shell;
using UpdaterEndToEnd::WindowLeavesBeforeTheEnd;

inline const std::filesystem::path windowsBuild = WINDOWS_BUILD_DIR;
inline const std::filesystem::path updaterProgram = windowsBuild / "app" / "updater.exe";
inline const std::filesystem::path installerProgram =
    windowsBuild / "tests" / "updatemanager" / "test_installer.exe";
inline const std::filesystem::path winePrefix = windowsBuild / "wine";
inline const std::string sku = "MYSKU";

// The release of the product that an installer of `version` is signed for.
inline Velmora::Trust::ReleaseBinding ProductRelease(const std::string& version) {
    return {sku, version};
}

inline int Quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// The Linux file system is drive Z: under Wine.
inline std::string WindowsPath(const std::filesystem::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

// The user's Downloads folder of the prefix, where the updater keeps the installer.
inline std::filesystem::path PrefixDownloads() {
    for (const auto& user : std::filesystem::directory_iterator(winePrefix / "drive_c" / "users")) {
        if (user.path().filename() != "Public" &&
            std::filesystem::exists(user.path() / "AppData")) {
            return user.path() / "Downloads";
        }
    }
    return {};
}

class UpdaterWineEndToEndTest : public testing::Test {
protected:
    // The resources server and the installer's link speak HTTP unless a suite asks for HTTPS.
    explicit UpdaterWineEndToEndTest(TestSupport::Scheme scheme = TestSupport::Scheme::Http)
        : server(scheme) {}
    void SetUp() override {
        std::filesystem::create_directories(folder / "bin");
        std::filesystem::copy_file(updaterProgram, folder / "bin" / "updater.exe");
        std::filesystem::copy_file(TestSupport::PublisherCaFile(),
                                   folder / "bin" / "trusted-publishers.pem");
        WriteProgram(product, "exit 0\n");
        // A new prefix links Downloads to the Linux home; the tests keep theirs in the prefix,
        // emptied for each test.
        downloads = PrefixDownloads();
        ASSERT_FALSE(downloads.empty());
        EmptyDownloads();
        // What an earlier test installed is no business of this one.
        installedVersions = downloads.parent_path() / "AppData" / "Local" / "Velmora" / "Updater" /
                            "installed-versions.json";
        std::filesystem::remove(installedVersions);
    }
    void EmptyDownloads() const {
        if (std::filesystem::is_symlink(downloads)) std::filesystem::remove(downloads);
        std::filesystem::remove_all(downloads);
        std::filesystem::create_directories(downloads);
    }
    void TearDown() override {
        if (run.joinable()) run.join();
    }

    // A copy of the test installer program doing what `settings` say (one "key VALUE" a line).
    static void WriteProgram(const std::filesystem::path& path, const std::string& settings) {
        const std::string program = ReadFile(installerProgram);
        ASSERT_FALSE(program.empty());
        WriteFile(path, program + "\n[test installer settings]\n" + settings +
                            "[end of test installer settings]\n");
    }

    // The installer of `version`: it notes each run in `runs` and how it was started in
    // installerRecord, carries out moreSettings (test installer settings, one per line) and exits
    // with exitCode, signed for that release by the trusted publisher's RSA signer (Wine's
    // verifier checks no other keys).
    std::string SignedInstaller(int exitCode, const std::string& moreSettings = "",
                                const std::string& version = "2.0") {
        const std::filesystem::path installer = folder / "setup.exe";
        WriteProgram(installer, "record " + WindowsPath(installerRecord) + "\nruns " +
                                    WindowsPath(runs) + "\n" + moreSettings + "exit " +
                                    std::to_string(exitCode) + "\n");
        Sign(installer, TestSupport::RsaSignerKeyFile(), TestSupport::RsaSignerCertificateFile(),
             ProductRelease(version));
        return ReadFile(installer);
    }

    void Publish(const std::string& installer, Behaviour download = {},
                 const std::string& name = "setup.exe", const std::string& version = "2.0") {
        server.Serve("/files/" + name, installer, download);
        server.Serve("/api/resources/soft/" + sku + "/windows/latest",
                     R"({"resources": [{"product_sku": ")" + sku +
                         R"(", "name": "My Product", "version": ")" + version +
                         R"(", "permalink": ")" + server.Url("/files/" + name) +
                         R"(", "resources_site_link": "http://127.0.0.1/", "size": ")" +
                         std::to_string(installer.size()) + R"(", "checksum": ")" + Md5(installer) +
                         R"("}]})");
    }

    // Runs updater.exe for the product with these arguments, asking the resources server at
    // serverUrl (by default the test's own); its exit code.
    int RunUpdater(const std::vector<std::string>& productArguments,
                   const std::string& serverUrl = "") {
        // Through the script CTest uses for Windows programs, for the same reason as above.
        std::string commandLine =
            "run-under-wine " +
            Velmora::Platform::QuoteArgument(folder.path.string() + "/bin/updater.exe") +
            " --product-sku " + sku + " --server " +
            (serverUrl.empty() ? server.Url("") : serverUrl) + " -- " +
            Velmora::Platform::QuoteArgument(WindowsPath(product));
        for (const std::string& argument : productArguments) {
            commandLine += " " + Velmora::Platform::QuoteArgument(argument);
        }
        const int exitCode = Velmora::Platform::RunAndWait(
                                 std::string(SOURCE_DIR) + "/cmake/run-under-wine", commandLine)
                                 .value_or(-1);
        ended = true;
        return exitCode;
    }
    void StartUpdater(const std::vector<std::string>& productArguments) {
        run = std::thread([this, productArguments] { exitCode = RunUpdater(productArguments); });
    }
    int WaitForExit() {
        if (run.joinable()) run.join();
        return exitCode;
    }

    // The window's X id once it shows; empty when the program ended first.
    std::string WaitForWindow() const {
        std::string window;
        WaitUntil([&] {
            window = Shell(
                "xdotool search --onlyvisible --name '^Auto Update$' 2>/dev/null | head -n 1");
            return !window.empty() || ended;
        });
        return window;
    }
    void Click(const std::string& window, int x, int y) const {
        Shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
              std::to_string(y) + " click 1");
    }
    // Waits until the window's pixel at each of `points` has one of `colours` (hex, as in
    // 47464D); the last look is kept as `shotName`. Under Wine the window maps before its first
    // picture.
    bool Shows(const std::string& window, const std::vector<std::pair<int, int>>& points,
               const std::vector<std::string>& colours, const std::string& shotName) const {
        const std::filesystem::path shot = std::string(ARTEFACTS_DIR) + "/" + shotName;
        std::filesystem::create_directories(shot.parent_path());
        std::string format;
        for (const auto& [x, y] : points) {
            format += "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}] ";
        }
        return WaitUntil([&] {
            // A window that has gone keeps the picture taker waiting for ever.
            Shell("timeout 10 import -window " + window + " '" + shot.string() + "' 2>/dev/null");
            std::istringstream pixels(Shell("convert '" + shot.string() + "' -format '" + format +
                                            "' info: 2>/dev/null"));
            std::size_t shown = 0;
            // Each pixel as RRGGBB, with an alpha value after it when the picture has one.
            for (std::string pixel; pixels >> pixel; ++shown) {
                if (std::find(colours.begin(), colours.end(), pixel.substr(0, 6)) == colours.end())
                    return false;
            }
            return shown == points.size();
        });
    }
    // "Launch Installer" and "Quit" show once the install has failed: their colour just inside
    // their top edge (below the 46-pixel title bar), at the same places as on Linux; "Quit" may
    // be lit (brightened): a run's window that opens where the last run's "Quit" was clicked
    // can show it so under Wine.
    bool InstallFailedButtonsShown(const std::string& window, const std::string& shotName) const {
        return Shows(window, {{90, 115}, {340, 115}}, {"47464D", "7B7A7F"}, shotName);
    }

    // How the product was started again: its own path, then its arguments.
    std::vector<std::string> Relaunched() const {
        // The record is made empty first, then written in one go.
        WaitUntil([&] {
            std::error_code missing;
            return std::filesystem::file_size(productRecord, missing) > 0 && !missing;
        });
        return StartedWith(product);
    }
    // Whether the updater, which has ended, started the product again. Wine's start returns
    // once the product's process is there, and the product writes its record first: once no
    // process runs it, the record tells.
    bool NothingStarted() const {
        EXPECT_TRUE(WaitUntil([&] { return !ProgramRuns(product); }));
        return !std::filesystem::exists(productRecord);
    }
    bool InstallerRan() const { return std::filesystem::exists(runs); }

    TempFolder folder;
    LocalServer server;
    std::filesystem::path downloads;
    // The updater's record of the versions it installed, in the prefix user's local data.
    std::filesystem::path installedVersions;
    std::filesystem::path product = folder / "product.exe";
    std::filesystem::path productRecord = folder / "product.exe.args";
    const std::filesystem::path runs = folder / "runs";
    // Read by StartedWith(folder / "setup.exe").
    const std::filesystem::path installerRecord = folder / "setup.exe.args";
    std::thread run;
    std::atomic<bool> ended{false};
    std::atomic<int> exitCode{-1};
};

}  // namespace UpdaterWineEndToEnd
