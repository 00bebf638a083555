// The real updater program, run under the test's X display against a local resources server,
// with a signed installer and a stand-in for the product that records how it was started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/process.h"
#include "tests/support/LocalServer.h"
#include "tests/support/SavedVariable.h"
#include "tests/support/TestCertificates.h"
#include "tests/updatemanager/DownloadTestSupport.h"
#include "tests/updatemanager/InstallerTestSupport.h"

namespace {

using namespace UpdateManagerTests;
using TestSupport::Behaviour;
using TestSupport::LocalServer;

const std::string sku = "MYSKU";

std::string Shell(const std::string& commandLine) {
    std::string output;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

class UpdaterEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        // The updater trusts the publishers in the bundle beside its own file.
        std::filesystem::create_directories(folder / "bin");
        std::filesystem::copy_file(UPDATER_BINARY, updater);
        std::filesystem::copy_file(TestSupport::PublisherCaFile(),
                                   folder / "bin" / "trusted-publishers.pem");
        WriteFile(product, "#!/bin/bash\nprintf '%s\\n' \"$0\" \"$@\" > '" +
                               (folder / "product.log").string() + ".tmp'\nmv '" +
                               (folder / "product.log").string() + ".tmp' '" +
                               (folder / "product.log").string() + "'\n");
        std::filesystem::permissions(product, std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
        setenv("HOME", folder.path.c_str(), 1);
    }

    // Publishes version 2.0 whose installer exits with exitCode after leaving a mark.
    void Publish(int exitCode, Behaviour download = {}) {
        const std::filesystem::path script = folder / "setup.sh";
        WriteFile(script, "#!/bin/bash\ntouch '" + (folder / "installed").string() + "'\nexit " +
                              std::to_string(exitCode) + "\n" + std::string(100000, '#') + "\n");
        Sign(script, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile());
        const std::string installer = ReadFile(script);
        server.Serve("/files/setup.sh", installer, download);
        server.Serve("/api/resources/soft/" + sku + "/windows/latest",
                     R"({"resources": [{"product_sku": ")" + sku +
                         R"(", "name": "My Product", "version": "2.0", "permalink": ")" +
                         server.Url("/files/setup.sh") +
                         R"(", "resources_site_link": "http://127.0.0.1/", "size": ")" +
                         std::to_string(installer.size()) + R"(", "checksum": ")" + Md5(installer) +
                         R"("}]})");
    }

    std::string CommandLine(const std::string& server) const {
        return "\"" + updater.string() + "\" --product-sku " + sku + " --server " + server +
               " -- \"" + product.string() + "\" \"my arg\"";
    }
    int RunUpdater(const std::string& commandLine) {
        return Velmora::Platform::RunAndWait(updater, commandLine).value_or(-1);
    }

    // How the product was started again; empty when it was not.
    std::vector<std::string> Relaunched() {
        WaitUntil([&] { return std::filesystem::exists(folder / "product.log"); });
        std::vector<std::string> lines;
        std::ifstream in(folder / "product.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool NothingStarted() const {
        // A detached start would have written its log by the time the updater has ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return !std::filesystem::exists(folder / "product.log");
    }
    std::string WaitForWindow() const {
        return Shell("xdotool search --sync --onlyvisible --name '^Auto Update$' | head -n 1");
    }
    void Click(const std::string& window, int x, int y) const {
        Shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
              std::to_string(y) + " click 1");
    }

    TempFolder folder;
    LocalServer server;
    std::filesystem::path updater = folder / "bin" / "updater";
    std::filesystem::path product = folder / "product";
    TestSupport::SavedVariable savedHome{"HOME"};
};

TEST_F(UpdaterEndToEndTest, SuccessfulUpdateRelaunchesTheProduct) {
    Publish(0);
    EXPECT_EQ(RunUpdater(CommandLine(server.Url(""))), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "installed"));
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{product.string(), "my arg"}));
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

TEST_F(UpdaterEndToEndTest, FailedInstallOffersTheInstallerAndQuitEndsWithoutRelaunch) {
    Publish(1);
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
    std::thread run([&] { exitCode = RunUpdater(CommandLine(server.Url(""))); });
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty());
    Click(window, 469, 23);  // the title bar's close button
    run.join();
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
