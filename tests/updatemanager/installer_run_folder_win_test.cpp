#include <gtest/gtest.h>

#include "InstallerTestSupport.h"
#include "platform/process.h"
#include "tests/support/Environment.h"
#include "updatemanager/src/install/Installer.h"

namespace Velmora::UpdateManager {
namespace {

namespace fs = std::filesystem;
using namespace UpdateManagerTests;

// A program loads a library it imports from its own folder before the system's: a version.dll
// left in Downloads would run inside an installer started there. Wine prefers its built-in
// version.dll; the override makes it search the way Windows does for a library that is not one
// of the system's known ones. The first run, from the download's folder, shows that the test can
// fail.
TEST(InstallerRunFolderWinTest, ALibraryBesideTheDownloadIsNotLoadedIntoTheInstaller) {
    TrustTestPublisher();
    TempFolder folder;
    const TestSupport::SavedEnvironmentVariable savedOverrides("WINEDLLOVERRIDES");
    TestSupport::SetEnvironmentVariableForTest(
        "WINEDLLOVERRIDES",
        TestSupport::EnvironmentVariableForTest("WINEDLLOVERRIDES").value_or("") + ";version=n,b");
    fs::copy_file(PLANTED_LIBRARY, folder / "version.dll");
    const fs::path loaded = folder / "version.dll.loaded";
    const fs::path setup = SignedInstaller(folder / "setup.exe", 0);

    ASSERT_EQ(Platform::RunAndWait(setup, "\"" + setup.string() + "\""), 0);
    ASSERT_TRUE(fs::exists(loaded)) << "a program started beside the library did not load it";
    fs::remove(loaded);
    fs::remove(fs::path(setup) += ".args");

    Installer installer;
    EXPECT_TRUE(installer.RunInstaller(setup.string(), true));
    EXPECT_EQ(ArgumentsOfCopyRun(setup), (std::vector<std::string>{"/VERYSILENT", "/NORESTART"}));
    EXPECT_FALSE(fs::exists(loaded));
}

}  // namespace
}  // namespace Velmora::UpdateManager
