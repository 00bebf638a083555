// A signed installer whose certificate table was grown over settings nobody signed: the system's
// verifier takes the signature as good, and the program obeys the hidden settings when it runs;
// the updater never runs it.
#include "tests/app/WineEndToEnd.h"
#include "tests/trust/authenticode_test_files.h"

namespace {

using namespace UpdaterWineEndToEnd;

TEST_F(UpdaterWineEndToEndTest, InstallerWithSettingsHiddenInItsCertificateTableNeverRuns) {
    const std::filesystem::path signedInstaller = folder / "signed.exe";
    WriteProgram(signedInstaller, "exit 0\n");
    Sign(signedInstaller, TestSupport::RsaSignerKeyFile(), TestSupport::RsaSignerCertificateFile(),
         ProductRelease("2.0"));
    const std::filesystem::path written = folder / "written.txt";
    const std::string padded = Velmora::Trust::AuthenticodeTestFiles::WithTableGrown(
        ReadFile(signedInstaller),
        "\n[test installer settings]\nruns " + WindowsPath(runs) + "\nwrite " +
            WindowsPath(written) + "\ntext obeyed\n[end of test installer settings]\n",
        true);

    // Started directly, the program does what the table hides.
    const std::filesystem::path direct = folder / "direct.exe";
    WriteFile(direct, padded);
    ASSERT_EQ(Velmora::Platform::RunAndWait(
                  std::string(SOURCE_DIR) + "/cmake/run-under-wine",
                  "run-under-wine " + Velmora::Platform::QuoteArgument(WindowsPath(direct))),
              0);
    ASSERT_EQ(ReadFile(written), "obeyed");
    std::filesystem::remove(written);
    std::filesystem::remove(runs);

    Publish(padded);
    StartUpdater({"my arg"});
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(InstallFailedButtonsShown(window, "windows-padded-certificate-table.png"));
    Click(window, 375, 46 + 80);  // "Quit"
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_FALSE(InstallerRan());
    EXPECT_FALSE(std::filesystem::exists(written));
    EXPECT_TRUE(NothingStarted());
}

}  // namespace
