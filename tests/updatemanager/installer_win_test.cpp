#include <gtest/gtest.h>

#include "InstallerTestSupport.h"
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
    EXPECT_FALSE(installer.RunInstaller(setup.string(), true));
    EXPECT_FALSE(StartedWith(setup).empty());
    const std::filesystem::path uninstaller =
        WriteInstallerScript(folder / InstallerName("uninstall"), 256);
    EXPECT_FALSE(RunUninstaller(uninstaller.string(), true));
    EXPECT_FALSE(StartedWith(uninstaller).empty());
}

}  // namespace
}  // namespace Velmora::UpdateManager
