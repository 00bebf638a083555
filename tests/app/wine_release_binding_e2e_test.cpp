// updater.exe runs an Authenticode-signed installer, or unpacks a ZIP archive, only when its
// signature binds it to the product the updater was started for and to the version the answer
// offers: the publisher's older installer relabelled, another product's installer, one signed
// for no release or one whose binding was rewritten gets a failed install that never ran.

#include "tests/app/WineEndToEnd.h"
#include "tests/support/SavedVariable.h"

namespace {

using namespace UpdaterWineEndToEnd;
using Velmora::Trust::ReleaseBinding;

class WineReleaseBindingTest : public UpdaterWineEndToEndTest {
protected:
    void SetUp() override {
        UpdaterWineEndToEndTest::SetUp();
        setenv("UPDATER_LOG_FILE", WindowsPath(log).c_str(), 1);
    }

    // A copy of the test installer that notes its runs, signed by the trusted publisher for
    // `binding` (for no release when there is none).
    std::string InstallerSignedFor(const std::string& name,
                                   const std::optional<ReleaseBinding>& binding) {
        const std::filesystem::path installer = folder / name;
        WriteProgram(installer, "runs " + WindowsPath(runs) + "\nexit 0\n");
        Sign(installer, TestSupport::RsaSignerKeyFile(), TestSupport::RsaSignerCertificateFile(),
             binding);
        return ReadFile(installer);
    }
    // A ZIP archive holding NAME-files/version.txt, signed for `binding`.
    std::string ArchiveSignedFor(const std::string& name, const ReleaseBinding& binding) {
        const std::filesystem::path archive = folder / name;
        WriteZip(archive, name + "-files/version.txt", "version " + binding.version + "\n");
        Sign(archive, TestSupport::RsaSignerKeyFile(), TestSupport::RsaSignerCertificateFile(),
             binding);
        return ReadFile(archive);
    }

    bool Downloaded(const std::string& name) const {
        for (const auto& request : server.Requests()) {
            if (request.target == "/files/" + name) return true;
        }
        return false;
    }
    void ExpectInstalled(const std::string& version) {
        EXPECT_EQ(RunUpdater({"my arg"}), 0) << ReadFile(log);
        EXPECT_TRUE(InstallerRan());
        EXPECT_NE(ReadFile(installedVersions).find("\"MYSKU\": \"" + version + "\""),
                  std::string::npos);
        // The product starts on its own after the updater has ended: its record is awaited.
        EXPECT_EQ(Relaunched(), (std::vector<std::string>{WindowsPath(product), "my arg"}));
        std::filesystem::remove(runs);
        std::filesystem::remove(productRecord);
    }

    const std::filesystem::path log = folder / "updater.log";
    TestSupport::SavedVariable savedLogFile{"UPDATER_LOG_FILE"};
};

TEST_F(WineReleaseBindingTest, OnlyTheReleaseTheSignatureNamesRunsOrUnpacks) {
    Publish(SignedInstaller(0, "", "2.0.0"), {}, "setup-2.0.0.exe", "2.0.0");
    ExpectInstalled("2.0.0");

    // The publisher's own older release, bound as it should be: refused before its download.
    const std::string older = InstallerSignedFor("setup-1.5.0.exe", ProductRelease("1.5.0"));
    Publish(older, {}, "setup-1.5.0.exe", "1.5.0");
    EXPECT_EQ(RunUpdater({"my arg"}), 1);
    EXPECT_FALSE(Downloaded("setup-1.5.0.exe"));
    EXPECT_TRUE(NothingStarted());

    // Each of these is signed by the trusted publisher and offered as this product's 3.0.0.
    std::string rewritten = older;
    const std::size_t bound = rewritten.rfind("MYSKU 1.5.0");
    ASSERT_NE(bound, std::string::npos);
    rewritten.replace(bound, 11, "MYSKU 3.0.0");
    const std::string offeredAs = " as the resources server offers it; it is not used";
    struct Refused {
        std::string what;
        std::string name;
        std::string bytes;
        std::string logged;  // what the log says after the file's name
    };
    const std::vector<Refused> refused = {
        {"the older release relabelled", "setup-1.5.0.exe", older,
         "is signed for MYSKU 1.5.0, not for MYSKU 3.0.0" + offeredAs},
        {"another product's installer", "other.exe",
         InstallerSignedFor("other.exe", ReleaseBinding{"OTHERSKU", "3.0.0"}),
         "is signed for OTHERSKU 3.0.0, not for MYSKU 3.0.0" + offeredAs},
        {"an installer signed for no release", "unbound.exe",
         InstallerSignedFor("unbound.exe", std::nullopt),
         "is signed for no particular release, not for MYSKU 3.0.0" + offeredAs},
        {"the older release with its binding rewritten", "rewritten.exe", rewritten,
         "is missing or not trusted; it is not started"},
        {"an older archive relabelled", "relabelled.zip",
         ArchiveSignedFor("relabelled.zip", ProductRelease("1.5.0")),
         "is signed for MYSKU 1.5.0, not for MYSKU 3.0.0" + offeredAs}};
    for (const Refused& installer : refused) {
        SCOPED_TRACE(installer.what);
        Publish(installer.bytes, {}, installer.name, "3.0.0");
        ended = false;
        StartUpdater({"my arg"});
        const std::string window = WaitForWindow();
        ASSERT_FALSE(window.empty());
        EXPECT_TRUE(InstallFailedButtonsShown(window, "windows-" + installer.name + ".png"));
        Click(window, 375, 46 + 80);  // "Quit"
        EXPECT_EQ(WaitForExit(), 0);
        EXPECT_TRUE(Downloaded(installer.name));
        EXPECT_FALSE(InstallerRan());
        EXPECT_TRUE(NothingStarted());
        const std::string lines = ReadFile(log);
        EXPECT_NE(lines.find(installer.name + "\" " + installer.logged), std::string::npos)
            << lines;
    }
    EXPECT_FALSE(std::filesystem::exists(downloads / "relabelled.zip-files"));
    EXPECT_NE(ReadFile(installedVersions).find("\"MYSKU\": \"2.0.0\""), std::string::npos);

    Publish(SignedInstaller(0, "", "3.0.0"), {}, "setup-3.0.0.exe", "3.0.0");
    ExpectInstalled("3.0.0");
}

}  // namespace
