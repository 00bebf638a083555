// The real updater runs an installer, or unpacks an archive, only when its signature binds it to
// the product the updater was started for and to the version the answer offers: an answer that
// relabels the publisher's older installer, or offers another product's, or one signed for no
// release, gets a failed install that never ran anything, whatever it names.

#include <functional>

#include "tests/app/UpdaterEndToEnd.h"

namespace {

using namespace UpdaterEndToEnd;
using Velmora::Trust::ReleaseBinding;

class ReleaseBindingEndToEndTest : public UpdaterEndToEndTest {
protected:
    void SetUp() override {
        UpdaterEndToEndTest::SetUp();
        setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        setenv("UPDATER_LOG_FILE", log.c_str(), 1);
    }

    // Offers `version` as the installer /files/NAME, which leaves the mark NAME when it runs,
    // signed for `binding` (for no release when there is none).
    void OfferInstaller(const std::string& name, const std::optional<ReleaseBinding>& binding,
                        const std::string& version) {
        const std::filesystem::path script = folder / name;
        WriteFile(script,
                  "#!/bin/bash\ntouch '" + (folder / ("ran-" + name)).string() + "'\nexit 0\n");
        Sign(script, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile(), binding);
        Offer(name, ReadFile(script), version);
    }
    // Offers `version` as the ZIP archive /files/NAME, holding the file NAME-files/version.txt.
    void OfferArchive(const std::string& name, const ReleaseBinding& binding,
                      const std::string& version) {
        const std::filesystem::path archive = folder / name;
        WriteZip(archive, name + "-files/version.txt", "version " + binding.version + "\n");
        Sign(archive, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile(), binding);
        Offer(name, ReadFile(archive), version);
    }
    void Offer(const std::string& name, const std::string& bytes, const std::string& version) {
        server.Serve("/files/" + name, bytes);
        ServeRelease(server.Url("/files/" + name), bytes, version);
    }

    // An update that goes through: the product is started again as after any, with no sign of
    // a failure, and the record names the version.
    void ExpectInstalled(const std::string& name, const std::string& recorded) {
        EXPECT_EQ(RunUpdater(CommandLine(server.Url(""))), 0);
        EXPECT_TRUE(Ran(name));
        EXPECT_EQ(Relaunched(), (std::vector<std::string>{product.string(), "my arg"}));
        std::filesystem::remove(folder / "product.log");
        EXPECT_NE(ReadFile(record).find("\"MYSKU\": \"" + recorded + "\""), std::string::npos)
            << ReadFile(record);
    }
    // A failed install as any other: the window offers the installer again, and "Quit" ends the
    // program, with exit code 0, without starting the product. `meanwhile` acts on the window
    // before that.
    void ExpectFailedInstall(const std::string& shotName,
                             const std::function<void(const std::string&)>& meanwhile = {}) {
        int exitCode = -1;
        std::thread run([&] { exitCode = RunUpdater(CommandLine(server.Url(""))); });
        // An updater that did not fail ends by itself: it is waited for all the same.
        const std::string window = WaitForWindow();
        if (!window.empty() && InstallFailedButtonsShown(window, shotName)) {
            if (meanwhile) meanwhile(window);
            Click(window, 375, 46 + 80);  // "Quit"
        } else {
            ADD_FAILURE() << "no failed install shown";
        }
        run.join();
        EXPECT_EQ(exitCode, 0);
        EXPECT_TRUE(NothingStarted());
    }

    bool Downloaded(const std::string& name) const {
        for (const auto& request : server.Requests()) {
            if (request.target == "/files/" + name) return true;
        }
        return false;
    }
    bool Ran(const std::string& name) const {
        return std::filesystem::exists(folder / ("ran-" + name));
    }
    std::size_t Logged(const std::string& text) const {
        const std::string lines = ReadFile(log);
        std::size_t count = 0;
        for (auto at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    const std::filesystem::path log = folder / "updater.log";
    const std::filesystem::path record =
        folder / "state" / "Velmora" / "Updater" / "installed-versions.json";
    TestSupport::SavedVariable savedLogFile{"UPDATER_LOG_FILE"};
};

TEST_F(ReleaseBindingEndToEndTest, OnlyTheReleaseTheSignatureNamesRunsOrUnpacks) {
    OfferInstaller("setup-2.0.0.sh", ProductRelease("2.0.0"), "2.0.0");
    ExpectInstalled("setup-2.0.0.sh", "2.0.0");

    // The publisher's own older release, bound as it should be: refused before its download.
    OfferInstaller("setup-1.5.0.sh", ProductRelease("1.5.0"), "1.5.0");
    EXPECT_EQ(Shell(CommandLine(server.Url("")) + " 2>&1 >/dev/null; echo \"$?\""),
              "updater: the resources server offers 1.5.0, older than 2.0.0 installed; nothing "
              "was updated\n1");
    EXPECT_FALSE(Downloaded("setup-1.5.0.sh"));
    EXPECT_TRUE(NothingStarted());

    // The same installer offered as 3.0.0 passes that check, is downloaded and verified, and is
    // never run; nor is it when the user asks for it again from the window.
    Offer("setup-1.5.0.sh", ReadFile(folder / "setup-1.5.0.sh"), "3.0.0");
    const std::string relabelled =
        "is signed for MYSKU 1.5.0, not for MYSKU 3.0.0 as the resources server offers it; it is "
        "not used";
    ExpectFailedInstall("relabelled-installer.png", [&](const std::string& window) {
        EXPECT_EQ(Logged(relabelled), 1u) << ReadFile(log);
        Click(window, 126, 46 + 80);  // "Launch Installer"
        EXPECT_TRUE(WaitUntil([&] { return Logged(relabelled) == 2; })) << ReadFile(log);
    });
    EXPECT_TRUE(Downloaded("setup-1.5.0.sh"));
    EXPECT_FALSE(Ran("setup-1.5.0.sh"));

    // Each of these is signed by the trusted publisher and offered as this product's 3.0.0.
    OfferInstaller("other-product.sh", ReleaseBinding{"OTHERSKU", "3.0.0"}, "3.0.0");
    ExpectFailedInstall("other-product-installer.png");
    EXPECT_FALSE(Ran("other-product.sh"));
    EXPECT_EQ(Logged("is signed for OTHERSKU 3.0.0, not for MYSKU 3.0.0 as the resources server "
                     "offers it; it is not used"),
              1u);

    OfferInstaller("unbound.sh", std::nullopt, "3.0.0");
    ExpectFailedInstall("unbound-installer.png");
    EXPECT_FALSE(Ran("unbound.sh"));
    EXPECT_EQ(Logged("is signed for no particular release, not for MYSKU 3.0.0 as the resources "
                     "server offers it; it is not used"),
              1u);

    // The binding is signed: rewritten to the offered version, it breaks the signature.
    OfferInstaller("rewritten.sh", ProductRelease("1.5.0"), "3.0.0");
    std::string rewritten = ReadFile(folder / "rewritten.sh");
    const std::size_t bound = rewritten.rfind("MYSKU 1.5.0");
    ASSERT_NE(bound, std::string::npos);
    rewritten.replace(bound, 11, "MYSKU 3.0.0");
    Offer("rewritten.sh", rewritten, "3.0.0");
    ExpectFailedInstall("rewritten-binding.png");
    EXPECT_FALSE(Ran("rewritten.sh"));
    EXPECT_EQ(Logged("rewritten.sh\" is missing or not trusted; it is not started"), 1u);

    OfferArchive("relabelled.zip", ProductRelease("1.5.0"), "3.0.0");
    ExpectFailedInstall("relabelled-archive.png");
    EXPECT_TRUE(Downloaded("relabelled.zip"));
    EXPECT_FALSE(std::filesystem::exists(folder / "Downloads" / "relabelled.zip-files"));
    EXPECT_EQ(Logged("is signed for MYSKU 1.5.0, not for MYSKU 3.0.0"), 3u);

    // None of them counts as installed.
    EXPECT_NE(ReadFile(record).find("\"MYSKU\": \"2.0.0\""), std::string::npos) << ReadFile(record);

    OfferInstaller("setup-3.0.0.sh", ProductRelease("3.0.0"), "3.0.0");
    ExpectInstalled("setup-3.0.0.sh", "3.0.0");
}

// What the record says before an update that is bound as it should be: it installs in each case,
// and the product is started again as after any update.
struct RecordCase {
    std::string what;
    std::optional<std::string> record;  // the record's text; none: there is no record
    std::string offered;
    std::string bound;
    std::string recordedAfter;
    std::string logged;  // a line the log must hold, when not empty
};

void PrintTo(const RecordCase& row, std::ostream* out) { *out << row.what; }

class RecordCaseTest : public ReleaseBindingEndToEndTest,
                       public testing::WithParamInterface<RecordCase> {};

TEST_P(RecordCaseTest, BoundReleaseInstalls) {
    const RecordCase& row = GetParam();
    if (row.record) {
        std::filesystem::create_directories(record.parent_path());
        WriteFile(record, *row.record);
    }
    OfferInstaller("setup.sh", ProductRelease(row.bound), row.offered);
    ExpectInstalled("setup.sh", row.recordedAfter);
    if (!row.logged.empty()) {
        EXPECT_GE(Logged(row.logged), 1u) << ReadFile(log);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordCaseTest,
    testing::Values(
        // The path of every product before its first update, unchanged.
        RecordCase{"NeverUpdated", std::nullopt, "2.0", "2.0", "2.0", ""},
        // Damaged means nothing is known: even a version below the one it seemed to hold. The
        // record is left as it was, for the other products' versions it may hold.
        RecordCase{"Damaged", "{\"MYSKU\": \"9.0.0\"", "1.5.0", "1.5.0", "9.0.0",
                   "installed-versions.json\" is damaged: no installed version is known"},
        // A repair; versions compare as versions, in the record as in the binding.
        RecordCase{"SameVersionAgain", "{\"MYSKU\": \"2.0.0\"}", "2.0", "2.0.0.0", "2.0.0", ""}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.what; });

}  // namespace
