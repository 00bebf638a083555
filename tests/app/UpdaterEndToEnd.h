// The real updater program, run under the test's X display against a local resources server,
// with a signed installer and a stand-in for the product that records how it was started.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/processes/process.h"
#include "tests/app/Shell.h"
#include "tests/support/LocalServer.h"
#include "tests/support/SavedVariable.h"
#include "tests/support/TestCertificates.h"
#include "tests/updatemanager/DownloadTestSupport.h"
#include "tests/updatemanager/InstallerTestSupport.h"

namespace UpdaterEndToEnd {

using namespace UpdateManagerTests;
using TestSupport::Behaviour;
using TestSupport::LocalServer;

inline const std::string sku = "MYSKU";

// The release of the product that an installer of `version` is signed for.
inline Velmora::Trust::ReleaseBinding ProductRelease(const std::string& version) {
    return {sku, version};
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
        // The record of installed versions lies in the test's home, as the rest of its state.
        unsetenv("XDG_STATE_HOME");
    }

    // Publishes version 2.0 whose installer runs `commands`, then exits with exitCode after
    // leaving a mark.
    void Publish(int exitCode, Behaviour download = {}, const std::string& commands = "") {
        const std::filesystem::path script = folder / "setup.sh";
        WriteFile(script, "#!/bin/bash\n" + commands + "\ntouch '" +
                              (folder / "installed").string() + "'\nexit " +
                              std::to_string(exitCode) + "\n" + std::string(100000, '#') + "\n");
        Sign(script, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile(),
             ProductRelease("2.0"));
        const std::string installer = ReadFile(script);
        server.Serve("/files/setup.sh", installer, download);
        ServeRelease(server.Url("/files/setup.sh"), installer);
    }

    // Answers the resources query with `version` at permalink, whose file holds bytes.
    void ServeRelease(const std::string& permalink, const std::string& bytes,
                      const std::string& version = "2.0") {
        server.Serve(
            "/api/resources/soft/" + sku + "/windows/latest",
            R"({"resources": [{"product_sku": ")" + sku +
                R"(", "name": "My Product", "version": ")" + version + R"(", "permalink": ")" +
                permalink + R"(", "resources_site_link": "http://127.0.0.1/", "size": ")" +
                std::to_string(bytes.size()) + R"(", "checksum": ")" + Md5(bytes) + R"("}]})");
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
    // Whether the updater, which has ended, started the product again. A start returns once the
    // product runs (posix_spawn returns after loading it), so a product it started runs still or
    // has ended after writing its log: once no process runs it, the log tells.
    bool NothingStarted() const {
        EXPECT_TRUE(WaitUntil([&] { return !ProgramRuns(product); }));
        return !std::filesystem::exists(folder / "product.log");
    }
    // The window's X id once it shows; empty when it does not within two minutes.
    std::string WaitForWindow() const {
        return Shell(
            "timeout 120 xdotool search --sync --onlyvisible --name '^Auto Update$' | head -n 1");
    }
    void Click(const std::string& window, int x, int y) const {
        Shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
              std::to_string(y) + " click 1");
    }
    // "Launch Installer" and "Quit" show once the install has failed; their colour, just inside
    // their top edge (below a one-pixel border and the 46-pixel title bar), is the sign. The last
    // look is kept as shotName.
    bool InstallFailedButtonsShown(const std::string& window, const std::string& shotName) const {
        const std::filesystem::path shot = std::string(ARTEFACTS_DIR) + "/" + shotName;
        std::filesystem::create_directories(shot.parent_path());
        return WaitUntil([&] {
            // A window that has gone keeps the picture taker waiting for ever.
            Shell("timeout 10 import -window " + window + " '" + shot.string() + "'");
            const std::string pixels =
                Shell("convert '" + shot.string() +
                      "' -format '%[hex:p{90,115}] %[hex:p{340,115}]' info:");
            return pixels == "47464D 47464D" || pixels == "47464DFF 47464DFF";
        });
    }

    TempFolder folder;
    LocalServer server;
    std::filesystem::path updater = folder / "bin" / "updater";
    std::filesystem::path product = folder / "product";
    TestSupport::SavedVariable savedHome{"HOME"};
    TestSupport::SavedVariable savedStateHome{"XDG_STATE_HOME"};
};

}  // namespace UpdaterEndToEnd
