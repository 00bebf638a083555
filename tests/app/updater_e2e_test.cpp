// The real updater program in the common flows: update, failures, closing, the command line.
#include "platform/processes/command_line.h"
#include "tests/app/UpdaterEndToEnd.h"

namespace {

using namespace UpdaterEndToEnd;

// The product gets its arguments back byte for byte, whatever quotes and backslashes they hold:
// none can split into several or lose its quotes.
TEST_F(UpdaterEndToEndTest, SuccessfulUpdateRelaunchesTheProductWithItsArgumentsIntact) {
    Publish(0);
    const std::vector<std::string> extra = {
        "\"x\" --injected \"y\"", "\"pre quoted\"", "\"", "tail\"", "a\\\"b", "a\\\\b\\", "",
        "Zo\u00eb \u5f20\u4e09"};
    std::string commandLine = CommandLine(server.Url(""));
    for (const std::string& argument : extra)
        commandLine += " " + Velmora::Platform::QuoteArgument(argument);
    EXPECT_EQ(RunUpdater(commandLine), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "installed"));
    std::vector<std::string> expected = {product.string(), "my arg"};
    expected.insert(expected.end(), extra.begin(), extra.end());
    EXPECT_EQ(Relaunched(), expected);
    EXPECT_FALSE(std::filesystem::exists(folder / "Downloads" / "setup.sh"));
    EXPECT_FALSE(std::filesystem::exists(folder / "Downloads" / "setup.sh.confirm"));
}

TEST_F(UpdaterEndToEndTest, ProductThatCannotBeDescribedEndsWithExitCode1) {
    Publish(0);
    std::uint16_t closedPort = 0;
    {
        LocalServer gone;
        closedPort = gone.port();
    }
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closedPort);
    EXPECT_EQ(RunUpdater(CommandLine(unreachable)), 1);
    server.Serve("/api/resources/soft/" + sku + "/windows/latest", R"({"resources": []})");
    EXPECT_EQ(RunUpdater(CommandLine(server.Url(""))), 1);
    EXPECT_TRUE(NothingStarted());
    EXPECT_FALSE(std::filesystem::exists(folder / "installed"));
}

TEST_F(UpdaterEndToEndTest, DownloadThatKeepsFailingRelaunchesWithAutoUpdateDisabled) {
    Behaviour broken;
    broken.closeAfterBytes = 1000;
    Publish(0, broken);
    EXPECT_EQ(RunUpdater(CommandLine(server.Url(""))), 0);
    EXPECT_EQ(Relaunched(),
              (std::vector<std::string>{product.string(), "my arg", "--disable-auto-update"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "installed"));
    EXPECT_EQ(server.Requests().size(), 1u + 6u) << "the query, the download and 5 restarts";
}

// A download that arrives whole but is not the file the answer describes is not restarted: the
// update ends at once, and the product is started again with automatic updates off.
TEST_F(UpdaterEndToEndTest, DownloadThatFailsVerificationEndsTheUpdateWithARelaunch) {
    Publish(0);
    std::string damaged = ReadFile(folder / "setup.sh");
    damaged[20] ^= 1;
    server.Serve("/files/setup.sh", damaged);
    EXPECT_EQ(RunUpdater(CommandLine(server.Url(""))), 0);
    EXPECT_EQ(Relaunched(),
              (std::vector<std::string>{product.string(), "my arg", "--disable-auto-update"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "installed"));
    EXPECT_EQ(server.Requests().size(), 2u) << "the query and one download";
}

TEST_F(UpdaterEndToEndTest, CutConnectionIsResumedAndCompleted) {
    Behaviour cut;
    cut.closeAfterBytes = 50000;  // each attempt moves on by 50000 - 32768 bytes
    Publish(0, cut);
    EXPECT_EQ(RunUpdater(CommandLine(server.Url(""))), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "installed"));
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{product.string(), "my arg"}));
    bool resumed = false;
    for (const auto& request : server.Requests()) resumed |= request.headers.count("range") > 0;
    EXPECT_TRUE(resumed);
}

// While it runs, the installer sees the window out of the band kept above all others (its own
// questions would be hidden otherwise); once it has failed, the window is back in that band.
TEST_F(UpdaterEndToEndTest, FailedInstallOffersTheInstallerAndQuitEndsWithoutRelaunch) {
    const std::filesystem::path layer = folder / "window-state-during-install";
    Publish(1, {},
            "xprop -id \"$(xdotool search --onlyvisible --name '^Auto Update$' | head -n 1)\" "
            "_NET_WM_STATE > '" +
                layer.string() + "'");
    int exitCode = -1;
    std::thread run([&] { exitCode = RunUpdater(CommandLine(server.Url(""))); });
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty());
    // Both buttons show once the installer has failed; their colour, just inside their top
    // edge (the window has a one-pixel border and a 46-pixel title bar), is the sign.
    const std::filesystem::path shot = std::string(ARTEFACTS_DIR) + "/install-failed.png";
    std::filesystem::create_directories(shot.parent_path());
    std::string pixels;
    const bool buttonsShown = WaitUntil([&] {
        Shell("import -window " + window + " '" + shot.string() + "'");
        pixels = Shell("convert '" + shot.string() +
                       "' -format '%[hex:p{90,115}] %[hex:p{340,115}]' info:");
        return pixels == "47464D 47464D" || pixels == "47464DFF 47464DFF";
    });
    EXPECT_TRUE(buttonsShown) << pixels;
    EXPECT_TRUE(std::filesystem::exists(folder / "installed"));
    const std::string duringInstall = ReadFile(layer);
    EXPECT_NE(duringInstall.find("_NET_WM_STATE"), std::string::npos);
    EXPECT_EQ(duringInstall.find("_NET_WM_STATE_ABOVE"), std::string::npos) << duringInstall;
    EXPECT_TRUE(WaitUntil([&] {
        return Shell("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") !=
               std::string::npos;
    }));
    Click(window, 375, 46 + 80);  // "Quit"
    run.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(NothingStarted());
}

TEST_F(UpdaterEndToEndTest, ClosingTheWindowDuringTheDownloadEndsWithoutRelaunch) {
    Behaviour slow;
    slow.stallAfterBytes = 40000;
    slow.stall = std::chrono::minutes(5);
    Publish(0, slow);
    int exitCode = -1;
    std::atomic<bool> ended{false};
    std::thread run([&] {
        exitCode = RunUpdater(CommandLine(server.Url("")));
        ended = true;
    });
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty());
    Click(window, 469, 23);  // the title bar's close button
    // The download thread only sees the stop when its read times out; the window must not
    // stay on screen, frozen, meanwhile.
    const bool goneWhileRunning = WindowLeavesBeforeTheEnd(ended);
    run.join();
    EXPECT_TRUE(goneWhileRunning);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(NothingStarted());
    EXPECT_FALSE(std::filesystem::exists(folder / "installed"));
}

TEST(UpdaterCommandLineTest, RefusedCommandLinesPrintTheUsageAndStartNothing) {
    for (const std::string arguments :
         {"", " --product-sku", " --product-sku S --server", " -- --product-sku S"}) {
        const std::string output =
            Shell("'" + std::string(UPDATER_BINARY) + "'" + arguments + "; echo \"exit $?\"");
        EXPECT_EQ(output.rfind("Usage: updater --product-sku SKU", 0), 0u) << arguments;
        EXPECT_NE(output.find("\nExample: updater --product-sku myproduct"), std::string::npos);
        EXPECT_EQ(output.substr(output.size() - 6), "exit 1") << arguments;
    }
}

TEST(UpdaterCommandLineTest, NoDisplayIsReportedInsteadOfACrash) {
    const std::string output = Shell("env -u DISPLAY '" + std::string(UPDATER_BINARY) +
                                     "' --product-sku S 2>&1; echo \"exit $?\"");
    EXPECT_NE(output.find("no display can be opened"), std::string::npos) << output;
    EXPECT_EQ(output.substr(output.size() - 6), "exit 1");
}

}  // namespace
