// The real updater program in the flows around the installation and the restarts: what the
// window shows while an installer runs, closing it meanwhile, outages of the server, and the
// failures that end the program before any window.
#include <atomic>

#include "tests/app/UpdaterEndToEnd.h"

namespace {

using namespace UpdaterEndToEnd;

class UpdateFlowEndToEndTest : public UpdaterEndToEndTest {
protected:
    // Publishes version 2.0 whose installer notes its arguments in "runs", waits until
    // "released" exists and exits with exitCode; a silent run fails at once when failSilently.
    // The installer lies at permalink on fileServer.
    void PublishWaitingInstaller(int exitCode, LocalServer& fileServer, Behaviour download = {},
                                 bool failSilently = false) {
        const std::filesystem::path script = folder / "setup.sh";
        WriteFile(script, "#!/bin/bash\necho \"$*\" >> '" + runs.string() + "'\n" +
                              (failSilently ? "[ \"$1\" = /VERYSILENT ] && exit 1\n" : "") +
                              "while [ ! -e '" + released.string() +
                              "' ]; do sleep 0.01; done\ntouch '" +
                              (folder / "installed").string() + "'\nexit " +
                              std::to_string(exitCode) + "\n" + std::string(100000, '#') + "\n");
        Sign(script, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile(),
             ProductRelease("2.0"));
        installer = ReadFile(script);
        fileServer.Serve("/files/setup.sh", installer, download);
        ServeRelease(fileServer.Url("/files/setup.sh"), installer);
    }

    std::vector<std::string> Runs() const {
        std::vector<std::string> lines;
        std::ifstream in(runs);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    void StartUpdater() {
        run = std::thread([this] { exitCode = RunUpdater(CommandLine(server.Url(""))); });
    }
    int WaitForExit() {
        if (run.joinable()) run.join();
        return exitCode;
    }
    void TearDown() override {
        WriteFile(released, "");
        if (run.joinable()) run.join();
    }

    // The colours inside the progress bar's area (panel (25, 55, 450, 40), a few pixels in),
    // in a screenshot of the window.
    std::string BarColours(const std::string& window) const {
        const std::filesystem::path shot = std::string(ARTEFACTS_DIR) + "/install-bar.png";
        std::filesystem::create_directories(shot.parent_path());
        Shell("import -window " + window + " '" + shot.string() + "'");
        return Shell("convert '" + shot.string() +
                     "' -crop 440x30+31+107 +repage -format %k info:");
    }

    const std::filesystem::path runs = folder / "runs";
    const std::filesystem::path released = folder / "released";
    std::string installer;
    std::thread run;
    std::atomic<int> exitCode{-1};
};

TEST_F(UpdateFlowEndToEndTest, SilentInstallShowsAnEmptyBarWithoutText) {
    PublishWaitingInstaller(0, server);
    StartUpdater();
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(WaitUntil([&] { return !Runs().empty(); }));
    // Looks for half a second while the installer waits for the test: ten of the window's 50 ms
    // ticks, each of which could have drawn a bar or a text.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (int look = 0; look < 3 || std::chrono::steady_clock::now() < end; ++look) {
        EXPECT_EQ(BarColours(window), "1") << "look " << look;
    }
    WriteFile(released, "");
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{product.string(), "my arg"}));
}

TEST_F(UpdateFlowEndToEndTest, ClosingDuringTheInstallHidesTheWindowAndRelaunchesAfterIt) {
    PublishWaitingInstaller(0, server);
    StartUpdater();
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(WaitUntil([&] { return !Runs().empty(); }));
    Click(window, 469, 23);  // the title bar's close button
    EXPECT_TRUE(WaitUntil(
        [&] { return Shell("xdotool search --onlyvisible --name '^Auto Update$'").empty(); }));
    EXPECT_EQ(exitCode, -1) << "the installer still runs";
    WriteFile(released, "");
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{product.string(), "my arg"}));
    EXPECT_EQ(Runs(), (std::vector<std::string>{"/VERYSILENT /NORESTART"}));
}

TEST_F(UpdateFlowEndToEndTest, ClickWhileTheInstallerRunsStartsNoSecondOne) {
    PublishWaitingInstaller(0, server, {}, true);
    StartUpdater();
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty());
    // "Install failed.": both buttons show (see the failed-install case of the common flows).
    const std::filesystem::path shot = std::string(ARTEFACTS_DIR) + "/two-clicks.png";
    std::filesystem::create_directories(shot.parent_path());
    ASSERT_TRUE(WaitUntil([&] {
        Shell("import -window " + window + " '" + shot.string() + "'");
        const std::string pixels = Shell("convert '" + shot.string() +
                                         "' -format '%[hex:p{90,115}] %[hex:p{340,115}]' info:");
        return pixels == "47464D 47464D" || pixels == "47464DFF 47464DFF";
    }));
    Click(window, 126, 46 + 80);  // "Launch Installer"
    ASSERT_TRUE(WaitUntil([&] { return Runs().size() == 2; }));
    // A click while the installer runs does nothing. The window takes its input in order: once
    // the pointer, moved onto "Quit" after the click, has lit that button (its colour brightened),
    // the click was taken.
    Click(window, 126, 46 + 80);
    Shell("xdotool mousemove --window " + window + " 375 126");
    EXPECT_TRUE(WaitUntil([&] {
        Shell("import -window " + window + " '" + shot.string() + "'");
        return Shell("convert '" + shot.string() + "' -format '%[hex:p{340,115}]' info:")
                   .substr(0, 6) == "7B7A7F";
    }));
    WriteFile(released, "");
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{product.string(), "my arg"}));
    EXPECT_EQ(Runs(), (std::vector<std::string>{"/VERYSILENT /NORESTART", ""}));
}

TEST_F(UpdateFlowEndToEndTest, ServerAwayForFiveSecondsStillGivesACompletedUpdate) {
    WriteFile(released, "");
    auto files = std::make_unique<LocalServer>();
    const std::uint16_t port = files->port();
    Behaviour stalled;
    stalled.stallAfterBytes = 40000;
    stalled.stall = std::chrono::minutes(5);
    PublishWaitingInstaller(0, *files, stalled);
    StartUpdater();
    // More than the resume overlap on disk, so the break counts as an interruption.
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code error;
        return std::filesystem::file_size(folder / "Downloads" / "setup.sh", error) >= 40000;
    }));
    files.reset();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    files = std::make_unique<LocalServer>(TestSupport::Scheme::Http,
                                          TestSupport::ServerIdentity::Trusted, port);
    files->Serve("/files/setup.sh", installer);

    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "installed"));
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{product.string(), "my arg"}));
}

TEST_F(UpdateFlowEndToEndTest, FailuresBeforeTheWindowSayWhatFailedOnStandardError) {
    std::uint16_t closedPort = 0;
    {
        LocalServer gone;
        closedPort = gone.port();
    }
    const std::string withPassword = "http://user:secret@127.0.0.1:";
    const std::string serverWithPassword = withPassword + std::to_string(server.port());
    // A Downloads folder whose name is too long to be made.
    std::filesystem::create_directories(folder / ".config");
    WriteFile(folder / ".config" / "user-dirs.dirs",
              "XDG_DOWNLOAD_DIR=\"$HOME/" + std::string(300, 'd') + "\"\n");
    struct Case {
        std::string name;
        std::string server;
        std::string answer;
        bool longDownloadsFolder;
        std::string expected;
    };
    const std::string element =
        R"({"resources": [{"product_sku": ")" + sku + R"(", "version": "2.0", "permalink": ")" +
        serverWithPassword +
        R"(/files/setup.sh", "resources_site_link": "http://127.0.0.1/", "size": "100", "checksum": "x"}]})";
    const Case cases[] = {
        {"unreachable", withPassword + std::to_string(closedPort), element, false,
         "updater: the resources server could not be reached or gave no release of MYSKU "
         "(http://user:***@127.0.0.1:" +
             std::to_string(closedPort) + "/api/resources/soft/MYSKU/windows/latest)"},
        {"not described", serverWithPassword, R"({"resources": []})", false,
         "updater: the resources server could not be reached or gave no release of MYSKU "
         "(http://user:***@127.0.0.1:" +
             std::to_string(server.port()) + "/api/resources/soft/MYSKU/windows/latest)"},
        {"download cannot start", serverWithPassword, element, true,
         "updater: the download of http://user:***@127.0.0.1:" + std::to_string(server.port()) +
             "/files/setup.sh could not be started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Serve("/api/resources/soft/" + sku + "/windows/latest", c.answer);
        const std::string config =
            c.longDownloadsFolder ? (folder / ".config").string() : (folder / "none").string();
        const std::string output = Shell("XDG_CONFIG_HOME='" + config + "' " +
                                         CommandLine(c.server) + " 2>&1 >/dev/null; echo \"$?\"");
        EXPECT_EQ(output, c.expected + "; nothing was updated\n1");
    }
    EXPECT_TRUE(NothingStarted());
}

}  // namespace
