// Installations that fail in ways only a POSIX file system sets up readily.
#include "EngineTestSupport.h"

namespace EngineTests {
namespace {

using Texts = std::vector<std::string>;

const ProductKey synth{"synth", "soft"};

using InstallFailureTest = EngineTest;

// The verified installer is replaced, after its last check and before its turn, by a link that
// leads back to itself: the install thread cannot even tell whether it is there. That is a
// failed installation, never one that stays in progress.
TEST_F(InstallFailureTest, InstallerThatCannotBeLookedAtIsAFailedInstall) {
    const std::string installerName = InstallerName("synth-2.0");
    const std::filesystem::path downloaded = downloads / installerName;
    Publish("synth", "2.0", installerName,
            ReadFile(SignedInstaller(home / "staging", 0, {}, kSynth20)));
    StartEngine();
    AddProduct(synth, "1.0");
    ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
    ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
    ASSERT_EQ(Status(synth), ProductStatus::InstallerAvailable);
    std::filesystem::remove(downloaded);
    std::filesystem::create_symlink(downloaded.filename(), downloaded);

    ASSERT_TRUE(engine->LaunchInstaller(synth, true, "", ""));
    ASSERT_TRUE(TickUntil([&] { return !events.installs.empty(); }));
    EXPECT_EQ(events.statuses.back(), "error");
    EXPECT_FALSE(events.installs[0].success);
    EXPECT_EQ(LogLinesWith("complete with status"),
              Texts{"info update_manager: Installation of synth\"" + downloaded.string() +
                    "\" complete with status error"});
    EXPECT_TRUE(StartedWith(home / "staging").empty());
}

}  // namespace
}  // namespace EngineTests
