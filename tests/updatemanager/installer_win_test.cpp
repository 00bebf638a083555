#include <gtest/gtest.h>

#include "InstallerTestSupport.h"
#include "platform/processes/elevated_start_win.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/StartRefusal_win.h"
#include "updatemanager/src/install/Installer.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;

// Windows hands the whole exit code over: 256, whose low eight bits are all zero, is a failure
// like any other code but 0, for installers and uninstallers alike.
TEST(InstallerWinTest, ExitCodeIsJudgedWholeNotByItsLowBits) {
    TrustTestPublisher();
    TempFolder folder;
    Installer installer;
    const std::filesystem::path setup = SignedInstaller(folder / InstallerName("setup"), 256);
    EXPECT_FALSE(installer.RunInstaller(setup.string(), true, kTestRelease));
    EXPECT_FALSE(StartedWith(setup).empty());
    const std::filesystem::path uninstaller =
        WriteInstallerScript(folder / InstallerName("uninstall"), 256);
    EXPECT_FALSE(RunUninstaller(uninstaller.string(), true));
    EXPECT_FALSE(StartedWith(uninstaller).empty());
}

// Wine gives every program full rights. The refusals of this test program's own
// (tests/support/StartRefusal_win.h) stand for a standard user's system, which refuses to start an
// installer whose manifest asks for administrator rights, and for the user's answer to the
// consent prompt; the start through the shell that follows is real.
class ElevatedInstallerTest : public testing::Test {
protected:
    void SetUp() override {
        TrustTestPublisher();
        setup = SignedInstaller(folder / InstallerName("setup"), 0);
    }
    void TearDown() override { TestSupport::RefuseStarts(nullptr); }

    // The system asks for administrator rights, and the prompt gets `answer`.
    static void NeedsRights(DWORD answer) {
        TestSupport::RefuseStarts(
            [answer](bool asking) { return asking ? answer : Platform::errorElevationRequired; });
    }

    CapturedLog log{"install=debug"};
    TempFolder folder;
    Installer installer;
    std::filesystem::path setup;
};

TEST_F(ElevatedInstallerTest, IsStartedAskingForRightsWithItsArgumentsAndExitCode) {
    NeedsRights(ERROR_SUCCESS);
    EXPECT_TRUE(installer.RunInstaller(setup.string(), true, kTestRelease));
    const std::vector<std::string> arguments = StartedWith(setup);
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(arguments[1], "/VERYSILENT");
    EXPECT_EQ(arguments[2], "/NORESTART");

    const std::filesystem::path failing = SignedInstaller(folder / InstallerName("failing"), 3);
    EXPECT_FALSE(installer.RunInstaller(failing.string(), true, kTestRelease));
    EXPECT_FALSE(StartedWith(failing).empty());
}

// A declined prompt is a failed install that says why; "Launch Installer" starts it again (not
// silent) and asks again.
TEST_F(ElevatedInstallerTest, ADeclinedPromptFailsWithItsReasonAndCanBeAskedAgain) {
    NeedsRights(ERROR_CANCELLED);
    EXPECT_FALSE(installer.RunInstaller(setup.string(), true, kTestRelease));
    EXPECT_TRUE(StartedWith(setup).empty());
    EXPECT_TRUE(log.HasLineWith(
        "setup.exe\" needs administrator rights, and the request for them was declined"));

    NeedsRights(ERROR_SUCCESS);
    EXPECT_TRUE(installer.RunInstaller(setup.string(), false, kTestRelease));
    EXPECT_EQ(StartedWith(setup).size(), 1u);
}

TEST_F(ElevatedInstallerTest, AnyOtherRefusalIsLoggedWithTheSystemsCodeAndText) {
    const std::string text = Platform::DescribeSystemError(ERROR_ACCESS_DENIED).text;
    TestSupport::RefuseStarts(
        [](bool asking) { return asking ? ERROR_SUCCESS : ERROR_ACCESS_DENIED; });
    EXPECT_FALSE(installer.RunInstaller(setup.string(), true, kTestRelease));
    EXPECT_TRUE(log.HasLineWith("setup.exe\": error 5 (" + text + ")"));
    NeedsRights(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(installer.RunInstaller(setup.string(), true, kTestRelease));
    EXPECT_TRUE(log.HasLineWith("setup.exe\" with administrator rights: error 8 ("));
    EXPECT_TRUE(StartedWith(setup).empty());
}

}  // namespace
}  // namespace Velmora::UpdateManager
