#include "EngineTestSupport.h"

namespace EngineTests {
namespace {

using Texts = std::vector<std::string>;

const ProductKey synth{"synth", "soft"};

struct UninstallCase {
    const char* what;
    int exitCode;
    bool removesTheProduct;
    bool success;
    Texts statuses;  // of the change events, repeats in a row left out
    ProductStatus finalStatus;
    const char* finished;  // the status the uninstaller leaves
};

void PrintTo(const UninstallCase& c, std::ostream* out) { *out << c.what; }

// The product is installed at the latest version; its uninstaller is started the way a caller
// asks for it, by putting the product in "uninstaller start". An uninstallation succeeds when
// the uninstaller does (exit code 0), whatever the rescan finds afterwards.
class UninstallTest : public EngineTest, public testing::WithParamInterface<UninstallCase> {
protected:
    // Scanner rules that read the installed version, 2.0, from versionFile, and name the
    // uninstaller.
    std::string WriteScannerFile() {
        WriteFile(versionFile, R"({"version": "2.0"})");
        const std::filesystem::path definition = home / "scanner.json";
        WriteFile(definition, R"({"scanner": [{"sku": "synth", "name": "Synth", "uninstaller": ")" +
                                  JsonText(uninstaller) + R"(", "rules": [{"json": ")" +
                                  JsonText(versionFile) + R"("}]}]})");
        return definition.string();
    }

    // Records its arguments, waits until released exists, removes the version file when asked
    // and exits with exitCode.
    void WriteUninstaller(int exitCode, bool removesTheProduct) {
        InstallerBehaviour behaviour;
        behaviour.releasedBy = released;
        if (removesTheProduct) behaviour.removes = versionFile;
        behaviour.exitCode = exitCode;
        WriteTestInstaller(uninstaller, behaviour);
        std::filesystem::permissions(uninstaller, std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
    }

    const std::filesystem::path versionFile = home / "version.json";
    const std::filesystem::path uninstaller = home / "Synth" / InstallerName("unins000");
    const std::filesystem::path released = home / "released";
};

TEST_P(UninstallTest, RunsTheUninstallerAndJudgesItByItsExitCode) {
    const UninstallCase& c = GetParam();
    std::filesystem::create_directories(uninstaller.parent_path());
    WriteUninstaller(c.exitCode, c.removesTheProduct);
    Publish("synth", "2.0", InstallerName("synth-2.0"), "installer");
    StartEngine(WriteScannerFile());
    ASSERT_TRUE(engine->RefreshProduct(synth));
    ASSERT_EQ(Status(synth), ProductStatus::UpToDate);
    Installer& installer = engine->GetProduct(synth).installer;
    EXPECT_EQ(installer.uninstallerPath, uninstaller);

    installer.silent = true;
    installer.status = ProductStatus::UninstallerStart;
    Tick();
    // The uninstaller waits for its release, so the uninstallation is seen in progress.
    EXPECT_EQ(Status(synth), ProductStatus::UninstallInProgress);
    Tick();
    EXPECT_TRUE(events.installs.empty());
    WriteFile(released, "");
    ASSERT_TRUE(TickUntil([&] { return !events.installs.empty(); }));

    EXPECT_EQ(StartedWith(uninstaller), (Texts{uninstaller.string(), "/VERYSILENT", "/NORESTART"}));
    EXPECT_EQ(events.DistinctStatuses(), c.statuses);
    ASSERT_EQ(events.installs.size(), 1u);
    EXPECT_EQ(events.installs[0].productId, "synth");
    EXPECT_EQ(events.installs[0].productType, "soft");
    EXPECT_TRUE(events.installs[0].uninstall);
    EXPECT_EQ(events.installs[0].success, c.success);
    EXPECT_EQ(Status(synth), c.finalStatus);
    EXPECT_EQ(LogLinesWith("State for product"),
              Texts{"info update_manager: State for product synth (soft) switch from uninstaller "
                    "start to uninstall in progress"});
    EXPECT_EQ(LogLinesWith("complete with status"),
              Texts{"info update_manager: Uninstallation ofSynth\"" + uninstaller.string() +
                    "\" complete with status " + c.finished});
    EXPECT_EQ(LogLinesWith("Install of product"),
              Texts{std::string("notice update_manager: Install of product 'soft/synth' ") +
                    (c.success ? "succeeded" : "failed or was cancelled")});
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, UninstallTest,
    testing::Values(
        UninstallCase{"removes the product", 0, true, true,
                      Texts{"up-to-date", "uninstall in progress", "uninstall complete"},
                      ProductStatus::UpdateNeeded, "uninstall complete"},
        UninstallCase{"leaves the product in place", 0, false, true,
                      Texts{"up-to-date", "uninstall in progress", "uninstall complete"},
                      ProductStatus::UpToDate, "uninstall complete"},
        UninstallCase{"fails", 1, false, false, Texts{"up-to-date", "uninstall in progress"},
                      ProductStatus::UpToDate, "uninstall in progress"}),
    [](const testing::TestParamInfo<UninstallCase>& info) {
        std::string name = info.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

}  // namespace
}  // namespace EngineTests
