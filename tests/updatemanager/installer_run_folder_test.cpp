// Downloaded installers run from a private folder of their own, which goes when the run ends or,
// for a run that died, at the next start.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "DownloadTestSupport.h"
#include "InstallerTestSupport.h"
#include "platform/files/lock_file.h"
#include "platform/text/utf8_path.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/Environment.h"
#include "updatemanager/src/UpdateManager.h"
#include "updatemanager/src/install/Installer.h"
#include "updatemanager/src/install/InstallerRunFolder.h"
#include "updatemanager/src/install/WorkFolder.h"

namespace Velmora::UpdateManager {
namespace {

namespace fs = std::filesystem;
using namespace UpdateManagerTests;

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        names.insert(Platform::PathToUtf8(entry.path().filename()));
    }
    return names;
}

class InstallerRunFolderTest : public testing::Test {
protected:
    void SetUp() override {
        TrustTestPublisher();
        // POSIX finds the local application data here; Windows in the Wine prefix.
        TestSupport::SetEnvironmentVariableForTest("XDG_DATA_HOME", (folder / "data").string());
        const std::optional<fs::path> found = WorkFoldersRoot();
        ASSERT_TRUE(found);
        root = *found;
    }

    TestSupport::SavedEnvironmentVariable savedDataHome{"XDG_DATA_HOME"};
    CapturedLog log{"install=debug"};
    TempFolder folder;
    Installer installer;
    fs::path root;
};

TEST_F(InstallerRunFolderTest, InstallerRunsFromAPrivateCopyThatGoesWhateverTheOutcome) {
    for (const int exitCode : {0, 1}) {
        SCOPED_TRACE(exitCode);
        const fs::path released = folder / ("released" + std::to_string(exitCode));
        const fs::path setup = SignedInstaller(
            folder / InstallerName("setup" + std::to_string(exitCode)), exitCode, released);
        bool succeeded = exitCode != 0;
        std::thread run(
            [&] { succeeded = installer.RunInstaller(setup.string(), true, kTestRelease); });
        ASSERT_TRUE(WaitUntil([&] { return StartedWith(setup).size() == 3; }));

        const fs::path copy = Platform::PathFromUtf8(StartedWith(setup).front());
        const fs::path runFolder = copy.parent_path();
        EXPECT_TRUE(IsRunCopyOf(Platform::PathToUtf8(copy), setup));
        EXPECT_TRUE(fs::equivalent(runFolder.parent_path(), root));
        EXPECT_EQ(Entries(runFolder),
                  std::set<std::string>{Platform::PathToUtf8(setup.filename())});
        EXPECT_EQ(ReadFile(copy), ReadFile(setup));
        ExpectOnlyTheUserCanEnter(runFolder);
        EXPECT_TRUE(fs::exists(fs::path(runFolder) += ".lock"));

        WriteFile(released, "");
        run.join();
        EXPECT_EQ(succeeded, exitCode == 0);
        EXPECT_FALSE(fs::exists(runFolder));
        EXPECT_FALSE(fs::exists(fs::path(runFolder) += ".lock"));
        EXPECT_TRUE(fs::exists(setup));
    }
}

// Two updaters of the same user share the root: a folder goes only when no live run marks it.
TEST_F(InstallerRunFolderTest, AtStartLeftoversOfEndedRunsGoAndThoseOfLiveRunsStay) {
    fs::create_directories(root / "run-1");
    WriteFile(root / "run-1" / "setup.exe", "left");
    WriteFile(root / "run-1.lock", "");                // what a run that died leaves on POSIX
    fs::create_directories(root / "run-2" / "inner");  // the mark already went
    WriteFile(root / "run-3.lock", "");                // died before making its folder
    fs::create_directories(root / "run-4");
    WriteFile(root / "run-4" / "setup.exe", "running");
    const std::unique_ptr<Platform::LockFile> live =
        Platform::LockFile::CreateNew(root / "run-4.lock");
    ASSERT_TRUE(live);
    // A live run between making its mark and its folder.
    const std::unique_ptr<Platform::LockFile> starting =
        Platform::LockFile::CreateNew(root / "run-5.lock");
    ASSERT_TRUE(starting);
    fs::create_directories(root / "other");

    const UpdateManager engine("", "127.0.0.1:9");

    // The folder also holds the installed-versions record where the state folder is the same.
    std::set<std::string> left;
    for (const std::string& name : Entries(root)) {
        if (name.rfind("installed-versions", 0) != 0) left.insert(name);
    }
    EXPECT_EQ(left, (std::set<std::string>{"other", "run-4", "run-4.lock", "run-5.lock"}));
    EXPECT_EQ(ReadFile(root / "run-4" / "setup.exe"), "running");
    EXPECT_TRUE(log.HasLineWith("run-1\", left by a run that did not end"));
}

}  // namespace
}  // namespace Velmora::UpdateManager
