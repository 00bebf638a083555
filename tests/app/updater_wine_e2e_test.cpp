// The Windows program's main flows under Wine: the silent install and relaunch, a resumed
// download, a failed install, refused installers, a window closed during the download and a
// server that trickles its answer.
#include "tests/app/WineEndToEnd.h"
#include "tests/support/TricklingPeer.h"

namespace {

using namespace UpdaterWineEndToEnd;

TEST_F(UpdaterWineEndToEndTest, SilentInstallRelaunchesTheProductWithItsArgumentsIntact) {
    Publish(SignedInstaller(0));
    const std::vector<std::string> arguments = {"my arg",
                                                "say \"hi\"",
                                                "C:\\trailing dir\\",
                                                "a\\\\b\\",
                                                "",
                                                "--flag=1",
                                                "\"x\" --injected \"y\"",
                                                "\"pre quoted\"",
                                                "\"",
                                                "Zo\u00eb \u5f20\u4e09"};
    EXPECT_EQ(RunUpdater(arguments), 0);
    EXPECT_TRUE(InstallerRan());
    EXPECT_EQ(ArgumentsOfCopyRun(folder / "setup.exe"),
              (std::vector<std::string>{"/VERYSILENT", "/NORESTART"}));
    std::vector<std::string> expected = {WindowsPath(product)};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(Relaunched(), expected);
    EXPECT_FALSE(std::filesystem::exists(downloads / "setup.exe"));
}

TEST_F(UpdaterWineEndToEndTest, CutConnectionIsResumedAndCompleted) {
    Behaviour cut;
    cut.closeAfterBytes = 100000;
    Publish(SignedInstaller(0), cut);
    EXPECT_EQ(RunUpdater({"my arg"}), 0);
    EXPECT_TRUE(InstallerRan());
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{WindowsPath(product), "my arg"}));
    bool resumed = false;
    for (const auto& request : server.Requests()) resumed |= request.headers.count("range") > 0;
    EXPECT_TRUE(resumed);
}

// 3010 asks for a restart; the updater counts only 0 as installed. While the installer runs, it
// finds the updater's window out of the topmost band, where it would hide the installer's own
// questions.
TEST_F(UpdaterWineEndToEndTest, InstallerAskingForARestartFailsAndQuitEndsWithoutRelaunch) {
    const std::filesystem::path layer = folder / "window-layer";
    Publish(SignedInstaller(3010, "topmost " + WindowsPath(layer) + "\n"));
    StartUpdater({"my arg"});
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(InstallFailedButtonsShown(window, "windows-install-failed.png"));
    EXPECT_TRUE(InstallerRan());
    EXPECT_EQ(ReadFile(layer), "not topmost");
    Click(window, 375, 46 + 80);  // "Quit"
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_TRUE(NothingStarted());
}

TEST_F(UpdaterWineEndToEndTest, InstallersNotSignedByTheTrustedPublisherNeverRun) {
    const std::string genuine = SignedInstaller(0);
    std::string tampered = genuine;
    tampered[tampered.size() / 2] ^= 0x01;
    const std::filesystem::path foreign = folder / "foreign.exe";
    WriteProgram(foreign, "runs " + WindowsPath(runs) + "\n");
    ASSERT_EQ(
        Quietly("bash '" + std::string(SOURCE_DIR) +
                "/tests/fixtures/windows/sign-with-new-publisher' '" + foreign.string() + "' '" +
                foreign.string() + "' '" + (folder / "foreign-ca.pem").string() + "'"),
        0);
    const std::filesystem::path tlsOnly = folder / "tls-only.exe";
    WriteProgram(tlsOnly, "runs " + WindowsPath(runs) + "\n");
    Sign(tlsOnly, TestSupport::RsaServerKeyFile(), TestSupport::RsaServerCertificateFile(),
         ProductRelease("2.0"));

    const std::vector<std::pair<std::string, std::string>> installers = {
        {"one byte changed after signing", tampered},
        {"signed by another publisher", ReadFile(foreign)},
        {"signed by the publisher's TLS certificate", ReadFile(tlsOnly)}};
    for (const auto& [what, installer] : installers) {
        SCOPED_TRACE(what);
        // Each one downloaded afresh, none resumed from the one before.
        EmptyDownloads();
        Publish(installer);
        ended = false;
        StartUpdater({"my arg"});
        const std::string window = WaitForWindow();
        ASSERT_FALSE(window.empty());
        EXPECT_TRUE(InstallFailedButtonsShown(window, "windows-refused-installer.png"));
        Click(window, 375, 46 + 80);  // "Quit"
        EXPECT_EQ(WaitForExit(), 0);
        EXPECT_FALSE(InstallerRan());
        EXPECT_TRUE(NothingStarted());
    }
}

TEST_F(UpdaterWineEndToEndTest, ClosingTheWindowDuringTheDownloadEndsWithoutRelaunch) {
    Behaviour slow;
    slow.stallAfterBytes = 40000;
    slow.stall = std::chrono::minutes(5);
    Publish(SignedInstaller(0), slow);
    StartUpdater({"my arg"});
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty());
    // The bar's start fills in as the first bytes arrive.
    EXPECT_TRUE(Shows(window, {{40, 121}}, {"00BCFA"}, "windows-downloading.png"));
    Click(window, 469, 23);  // the title bar's close button
    // Not frozen on screen while the download thread waits for its read to time out.
    EXPECT_TRUE(WindowLeavesBeforeTheEnd(ended));
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_TRUE(NothingStarted()) << testing::PrintToString(StartedWith(product));
    EXPECT_FALSE(InstallerRan());
}

// A server trickling its head, a byte a second, restarts the socket's own time-out with each
// byte; the query's 30 s deadline still ends the program, as for a server that cannot be reached.
TEST_F(UpdaterWineEndToEndTest, TricklingHeadEndsWithExitCode1AtTheQueryDeadline) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int line = 0; line < 1000; ++line) head += "X-Filler-" + std::to_string(line) + ": x\r\n";
    TestSupport::TricklingPeer trickler(head, std::chrono::seconds(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunUpdater({"my arg"}, trickler.Url()), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(55));
    EXPECT_TRUE(NothingStarted());
}

}  // namespace
