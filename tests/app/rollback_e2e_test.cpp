// The real updater keeps the highest version it installed of each product: an answer offering
// less is refused before anything is downloaded, as an answer that does not describe the product
// is; an equal version may be installed again.
#include <fstream>

#include "tests/app/UpdaterEndToEnd.h"

namespace {

using namespace UpdaterEndToEnd;

class RollbackEndToEndTest : public UpdaterEndToEndTest {
protected:
    void SetUp() override {
        UpdaterEndToEndTest::SetUp();
        setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    }

    // Offers `version`, whose installer leaves the mark "installed-VERSION", and runs the
    // updater: what it wrote on standard error, then its exit code (the last line break left
    // out).
    std::string Offer(const std::string& version) {
        ServeVersion(version);
        return Shell(CommandLine(server.Url("")) + " 2>&1 >/dev/null; echo \"$?\"");
    }
    // Answers the query with `version`, whose installer leaves the mark "installed-VERSION".
    void ServeVersion(const std::string& version) { ServeSigned(version, version); }
    // Answers the query with `offered`, as the installer of the release `version`, which leaves
    // the mark "installed-VERSION".
    void ServeSigned(const std::string& offered, const std::string& version) {
        const std::filesystem::path script = folder / ("setup-" + version + ".sh");
        WriteFile(script, "#!/bin/bash\ntouch '" + (folder / ("installed-" + version)).string() +
                              "'\nexit 0\n");
        Sign(script, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile(),
             ProductRelease(version));
        const std::string installer = ReadFile(script);
        const std::string path = "/files/setup-" + version + ".sh";
        server.Serve(path, installer);
        ServeRelease(server.Url(path), installer, offered);
    }
    bool Downloaded(const std::string& version) const {
        for (const auto& request : server.Requests()) {
            if (request.target == "/files/setup-" + version + ".sh") return true;
        }
        return false;
    }
    bool Installed(const std::string& version) const {
        return std::filesystem::exists(folder / ("installed-" + version));
    }

    const std::filesystem::path record =
        folder / "state" / "Velmora" / "Updater" / "installed-versions.json";
};

TEST_F(RollbackEndToEndTest, OlderReleasesAreRefusedBeforeDownloadAndEqualOrNewerInstall) {
    // Never updated: whatever the server offers installs.
    EXPECT_EQ(Offer("2.0.0"), "0");
    EXPECT_TRUE(Installed("2.0.0"));
    EXPECT_NE(ReadFile(record).find("\"MYSKU\": \"2.0.0\""), std::string::npos) << ReadFile(record);

    EXPECT_EQ(Offer("1.5.0"),
              "updater: the resources server offers 1.5.0, older than 2.0.0 installed; nothing "
              "was updated\n1");
    EXPECT_FALSE(Downloaded("1.5.0"));
    EXPECT_FALSE(Installed("1.5.0"));

    // A repair: the same version again.
    std::filesystem::remove(folder / "installed-2.0.0");
    EXPECT_EQ(Offer("2.0.0"), "0");
    EXPECT_TRUE(Installed("2.0.0"));

    EXPECT_EQ(Offer("3.0.0"), "0");
    EXPECT_TRUE(Installed("3.0.0"));
    EXPECT_EQ(Offer("2.0.0.1"),
              "updater: the resources server offers 2.0.0.1, older than 3.0.0 installed; nothing "
              "was updated\n1");
}

// A Windows program carries its version: what the product executable says counts as installed
// too, though no update of it was ever recorded.
TEST_F(RollbackEndToEndTest, TheProductsOwnVersionResourceCounts) {
    const std::string product = std::string(PE_FIXTURES_DIR) + "/version_1_2_3_4_x64.exe";
    ServeVersion("1.2.0");
    const std::string output =
        Shell("\"" + updater.string() + "\" --product-sku " + sku + " --server " + server.Url("") +
              " -- '" + product + "' 2>&1 >/dev/null; echo \"$?\"");
    EXPECT_EQ(output,
              "updater: the resources server offers 1.2.0, older than 1.2.3.4 installed; nothing "
              "was updated\n1");
    EXPECT_FALSE(Downloaded("1.2.0"));
    EXPECT_FALSE(Installed("1.2.0"));
}

// Texts that read as the genuine 2.0's version without being it are refused before anything is
// downloaded; the genuine 2.0 offered as itself then installs, and the publisher's 1.5 after it
// is refused as any older release.
TEST_F(RollbackEndToEndTest, OversizedOrZeroPaddedVersionsAreRefusedAndTheFloorHolds) {
    const std::string refusal = "updater: the resources server offers the version ";
    for (const std::string& offered :
         {"2.0.0.0." + std::string(70000, '1'), std::string(70000, '0') + "2.0"}) {
        ServeSigned(offered, "2.0");
        const std::string output = Shell(CommandLine(server.Url("")) + " 2>&1 >/dev/null; echo \"$?\"");
        EXPECT_EQ(output.rfind(refusal, 0), 0u) << output.substr(0, 200);
        EXPECT_LT(output.size(), 300u);
        EXPECT_EQ(output.substr(output.size() - 2), "\n1");
        EXPECT_FALSE(Downloaded("2.0"));
        EXPECT_FALSE(Installed("2.0"));
    }
    EXPECT_FALSE(std::filesystem::exists(record));

    EXPECT_EQ(Offer("2.0"), "0");
    EXPECT_TRUE(Installed("2.0"));
    EXPECT_EQ(Offer("1.5"),
              "updater: the resources server offers 1.5, older than 2.0 installed; nothing was "
              "updated\n1");
    EXPECT_FALSE(Installed("1.5"));
}

// A record that cannot be read knows nothing and is left as it is, with the other products'
// versions in it; the product's own version resource still counts.
TEST_F(RollbackEndToEndTest, RecordThatCannotBeReadIsKeptAndTheVersionResourceCounts) {
    std::filesystem::create_directories(record.parent_path());
    const std::string unreadable =
        "{\"OTHERSKU\": \"5.0.0\", \"MYSKU\": \"2.0.0\"," + std::string(70 * 1024, ' ') + "}";
    WriteFile(record, unreadable);
    EXPECT_EQ(Offer("1.5.0"), "0");
    EXPECT_TRUE(Installed("1.5.0"));
    EXPECT_EQ(ReadFile(record), unreadable);

    const std::string product = std::string(PE_FIXTURES_DIR) + "/version_1_2_3_4_x64.exe";
    ServeVersion("1.2.0");
    EXPECT_EQ(Shell("\"" + updater.string() + "\" --product-sku " + sku + " --server " +
                    server.Url("") + " -- '" + product + "' 2>&1 >/dev/null; echo \"$?\""),
              "updater: the resources server offers 1.2.0, older than 1.2.3.4 installed; nothing "
              "was updated\n1");
    EXPECT_FALSE(Installed("1.2.0"));
    EXPECT_EQ(ReadFile(record), unreadable);
}

}  // namespace
