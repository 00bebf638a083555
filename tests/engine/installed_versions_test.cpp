// What the engine knows to be installed, so that no answer of a server takes a product back to
// an older release: an installation that completes records its release, and an older release
// offered later is refused. The updater states every product's version as "0.0", so this is the
// only memory of what it installed.
#include <random>

#include "EngineTestSupport.h"
#include "updatemanager/src/InstalledVersions.h"

namespace EngineTests {
namespace {

class InstalledVersionsTest : public EngineTest {
protected:
    // Where the record lies may be shared with earlier runs: a product of this run's own.
    const ProductKey drums{"drums" + std::to_string(std::random_device()()), "soft"};

    // Offers `version` of drums, whose signed installer exits with exitCode, and installs it
    // as the updater does. Whether the engine reports success.
    bool Install(const std::string& version, int exitCode) {
        const std::filesystem::path staging = home / ("staging-" + version);
        SignedInstaller(staging, exitCode, {}, {drums.id, version});
        Publish(drums.id, version, InstallerName("drums-" + version), ReadFile(staging));
        if (!engine) StartEngine();
        AddProduct(drums, "0.0");
        const std::size_t installs = events.installs.size();
        if (!engine->LaunchDownload(drums, UpdateManager::ForceDownload) ||
            !TickUntilStatusIsNot(drums, ProductStatus::DownloadInProgress) ||
            !engine->LaunchInstaller(drums, true, "", "") ||
            !TickUntil([&] { return events.installs.size() > installs; })) {
            ADD_FAILURE() << "version " << version << " was not installed";
            return false;
        }
        return events.installs.back().success;
    }

    // Why the engine refuses `version` when the server offers it, for a product whose program
    // is `executable`.
    std::string RefusalOf(const ProductKey& key, const std::string& version,
                          const std::filesystem::path& executable) {
        Publish(key.id, version, "offered.bin", "offered");
        AddProduct(key, "0.0");
        return engine->OfferRefusal(key, executable);
    }

    const std::filesystem::path notAProgram = home / "product.sh";
};

TEST_F(InstalledVersionsTest, CompletedInstallationIsTheFloorForLaterOffers) {
    EXPECT_FALSE(Install("3.0", 1));
    EXPECT_EQ(RecordedInstalledVersion(drums.id), "");
    EXPECT_TRUE(Install("2.0", 0));
    EXPECT_EQ(RecordedInstalledVersion(drums.id), "2.0");

    const std::pair<std::string, std::string> offers[] = {
        {"1.5", "the resources server offers 1.5, older than 2.0 installed"},
        {"1.99.9", "the resources server offers 1.99.9, older than 2.0 installed"},
        {"2.0.0", ""},  // a repair
        {"2.1", ""},
    };
    for (const auto& [version, refusal] : offers) {
        EXPECT_EQ(RefusalOf(drums, version, notAProgram), refusal) << version;
    }
}

// A Windows program carries its version: what the product's own program says counts as
// installed too, though no installation of it was ever recorded.
TEST_F(InstalledVersionsTest, TheProductsOwnVersionResourceCounts) {
    const std::filesystem::path program = std::string(PE_FIXTURES_DIR) + "/version_1_2_3_4_x64.exe";
    const ProductKey strings{"strings" + std::to_string(std::random_device()()), "soft"};
    StartEngine();
    EXPECT_EQ(RefusalOf(strings, "1.2.0", program),
              "the resources server offers 1.2.0, older than 1.2.3.4 installed");
    EXPECT_EQ(RefusalOf(strings, "1.2.3.4", program), "");
    EXPECT_EQ(RefusalOf(strings, "1.2.0", notAProgram), "");
}

}  // namespace
}  // namespace EngineTests
