// A user's Downloads folder under a name in any script, or deep enough that the installer's path
// passes the 260 characters Windows once allowed: the download goes there all the same.
#include "EngineTestSupport.h"
#include "platform/text/utf8_path.h"

namespace EngineTests {
namespace {

using Texts = std::vector<std::string>;
using Velmora::Platform::PathFromUtf8;
using Velmora::Platform::PathToUtf8;

const ProductKey synth{"synth", "soft"};
const std::string unusualName = "Zo\u00eb \u5f20\u4e09 \u00d1and\u00fa";
// Stands for a folder whose Downloads folder has 250 characters: its installers' paths pass 260.
// (Wine names no known folder of 260 characters or more.)
const std::string longName = "(long)";

// The Downloads folder of a user whose home is the parameter, inside the test's home.
class UnusualFolderTest : public EngineTest, public testing::WithParamInterface<std::string> {
protected:
    UnusualFolderTest() { std::filesystem::create_directories(unusualDownloads); }

    // Downloads the signed installer into the user's Downloads folder and checks it is there,
    // confirmed, and named in UTF-8 in the log.
    void DownloadInstaller() {
        Publish("synth", "2.0", installerName, installer);
        StartEngine();
        AddProduct(synth, "1.0");
        ASSERT_EQ(engine->GetProduct(synth).installer.installerPath, downloaded);
        ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
        ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
        ASSERT_EQ(Status(synth), ProductStatus::InstallerAvailable);
        EXPECT_EQ(ReadFile(downloaded), installer);
        EXPECT_NE(
            ReadTextFile(std::filesystem::path(downloaded) += ".confirm").find(Md5(installer)),
            std::string::npos);
        EXPECT_EQ(LogLinesWith("Installer File: \"" + PathToUtf8(downloaded) + "\"").size(), 1u);
    }

    const std::filesystem::path place =
        home.path /
        (GetParam() == longName
             ? std::filesystem::path(std::string(250 - home.path.native().size() - 11, 'l'))
             : PathFromUtf8(GetParam()));
    UserFoldersForTest unusualUser{place};
    const std::filesystem::path unusualDownloads = place / "Downloads";
    const std::string installerName = InstallerName("synth-2.0");
    const std::string installer = ReadFile(SignedInstaller(home / installerName, 0, {}, kSynth20));
    const std::filesystem::path downloaded = unusualDownloads / installerName;
};

TEST_P(UnusualFolderTest, InstallerIsDownloadedAndConfirmedThere) { DownloadInstaller(); }

// Wine cannot start a program at a path of MAX_PATH characters or more; see ProcessTest.
using UnusualNameTest = UnusualFolderTest;

TEST_P(UnusualNameTest, InstallerRunsFromThere) {
    DownloadInstaller();
    ASSERT_TRUE(engine->LaunchInstaller(synth, true, "", ""));
    ASSERT_TRUE(TickUntil([&] { return !events.installs.empty(); }));
    // Without a scanner the installed version stays 1.0, so the engine does not count the run
    // as an update; the installer ran all the same.
    EXPECT_EQ(
        LogLinesWith("\"" + PathToUtf8(downloaded) + "\" complete with status install complete")
            .size(),
        1u);
    EXPECT_EQ(ArgumentsOfCopyRun(downloaded, home / installerName),
              (Texts{"/VERYSILENT", "/NORESTART"}));
}

INSTANTIATE_TEST_SUITE_P(Folders, UnusualFolderTest, testing::Values(unusualName, longName));
INSTANTIATE_TEST_SUITE_P(Folders, UnusualNameTest, testing::Values(unusualName));

}  // namespace
}  // namespace EngineTests
