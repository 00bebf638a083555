// A user's Downloads folder under a name in any script, or deep enough that the installer's path
// passes the 260 characters Windows once allowed: the update goes through all the same.
#include "EngineTestSupport.h"
#include "platform/utf8_path.h"

namespace EngineTests {
namespace {

using Texts = std::vector<std::string>;
using Velmora::Platform::PathFromUtf8;
using Velmora::Platform::PathToUtf8;

const ProductKey synth{"synth", "soft"};

// The Downloads folder of a user whose home is `place` inside the test's home.
class UnusualFolderTest : public EngineTest, public testing::WithParamInterface<std::string> {
protected:
    UnusualFolderTest() { std::filesystem::create_directories(unusualDownloads); }

    const std::filesystem::path place = home.path / PathFromUtf8(GetParam());
    UserFoldersForTest unusualUser{place};
    const std::filesystem::path unusualDownloads = place / "Downloads";
};

TEST_P(UnusualFolderTest, UpdateDownloadsConfirmsAndRunsTheInstallerThere) {
    const std::string installerName = InstallerName("synth-2.0");
    const std::string installer = ReadFile(SignedInstaller(home / installerName, 0));
    Publish("synth", "2.0", installerName, installer);
    StartEngine();
    AddProduct(synth, "1.0");
    const std::filesystem::path downloaded = unusualDownloads / installerName;
    ASSERT_EQ(engine->GetProduct(synth).installer.installerPath, downloaded);

    ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
    ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
    ASSERT_EQ(Status(synth), ProductStatus::InstallerAvailable)
        << testing::PrintToString(LogLines());
    EXPECT_EQ(ReadFile(downloaded), installer);
    EXPECT_NE(ReadTextFile(std::filesystem::path(downloaded) += ".confirm").find(Md5(installer)),
              std::string::npos);

    ASSERT_TRUE(engine->LaunchInstaller(synth, true, "", ""));
    ASSERT_TRUE(TickUntil([&] { return !events.installs.empty(); }));
    // The log names the file as it is called, in UTF-8. (Without a scanner the installed
    // version stays 1.0, so the engine does not count the install as an update.)
    EXPECT_EQ(
        LogLinesWith("\"" + PathToUtf8(downloaded) + "\" complete with status install complete")
            .size(),
        1u);
    const Texts started = StartedWith(downloaded);
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[1], "/VERYSILENT");
    EXPECT_EQ(started[2], "/NORESTART");
}

INSTANTIATE_TEST_SUITE_P(Folders, UnusualFolderTest,
                         testing::Values("Zo\u00eb \u5f20\u4e09 \u00d1and\u00fa",
                                         std::string(120, 'l') + "/" + std::string(120, 'm')));

}  // namespace
}  // namespace EngineTests
