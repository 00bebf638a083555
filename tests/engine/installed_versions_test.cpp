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

    // Offers `version` of drums, whose installer exits with exitCode and is signed for
    // `signedVersion` (the same when empty), and installs it as the updater does. Whether the
    // engine reports success.
    bool Install(const std::string& version, int exitCode, std::string signedVersion = "") {
        if (signedVersion.empty()) signedVersion = version;
        const std::filesystem::path staging = home / ("staging-" + version);
        SignedInstaller(staging, exitCode, {}, {drums.id, signedVersion});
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

// An offered text that reads as a version without being one in its one form is refused before
// anything is downloaded, whatever the record holds.
TEST_F(InstalledVersionsTest, OfferedVersionOutsideTheOneFormIsRefused) {
    StartEngine();
    const std::pair<std::string, std::string> offers[] = {
        {"2.0.0.0." + std::string(70000, '1'),
         "\"2.0.0.0.111111111111111111111111\"... (70008 bytes)"},
        {std::string(70000, '0') + "2.0", "\"00000000000000000000000000000000\"... (70003 bytes)"},
        {"2.0.0.0.1", "\"2.0.0.0.1\""},
        {"2.00", "\"2.00\""},
        {"2.0\\n", "\"2.0?\""},  // a line break, as the answer's JSON writes it
    };
    for (const auto& [version, shown] : offers) {
        EXPECT_EQ(RefusalOf(drums, version, notAProgram),
                  "the resources server offers the version " + shown +
                      ", which is not of the form N.N, N.N.N or N.N.N.N (numbers up to 65535, "
                      "without leading zeros)");
    }
}

// What is recorded is the version the signature names, not the text of the answer.
TEST_F(InstalledVersionsTest, TheSignedVersionIsRecorded) {
    EXPECT_TRUE(Install("2.0", 0, "2.0.0.0"));
    EXPECT_EQ(RecordedInstalledVersion(drums.id), "2.0.0.0");
}

// A record that is there but cannot be read knows nothing, and stays as it is: it may hold the
// floors of other products, which a record of this product alone would take.
TEST_F(InstalledVersionsTest, RecordThatCannotBeReadIsKeptAsItIs) {
    const std::optional<std::filesystem::path> file = InstalledVersionsFile();
    ASSERT_TRUE(file);
    std::filesystem::create_directories(file->parent_path());
    const std::string others = "{\"strings\": \"5.0\", \"" + drums.id + "\": \"9.0\"";
    const std::pair<std::string, std::string> records[] = {
        {others + "," + std::string(70 * 1024, ' ') + "}", "is larger than 65536 bytes"},
        {others, "is damaged"},
        {"[\"9.0\"]", "is damaged"},
        {"{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}", "is damaged"},
    };
    const std::string notKept = "is kept as it is: the installed version of " + drums.id;
    for (const auto& [text, problem] : records) {
        WriteFile(*file, text);
        const std::size_t said = LogLinesWith(notKept).size();
        EXPECT_TRUE(Install("2.0", 0)) << problem;
        EXPECT_EQ(ReadFile(*file), text) << problem;
        EXPECT_FALSE(LogLinesWith(problem + ": no installed version is known").empty()) << problem;
        EXPECT_EQ(LogLinesWith(notKept).size(), said + 1) << problem;
    }
    std::filesystem::remove(*file);
}

// Every entry is small and the record never grows past what may be read back.
TEST_F(InstalledVersionsTest, RecordHoldsOnlyBoundedEntriesAndStaysReadable) {
    const std::optional<std::filesystem::path> file = InstalledVersionsFile();
    ASSERT_TRUE(file);
    std::filesystem::remove(*file);
    EXPECT_FALSE(RecordInstalledVersion(drums.id, "2.0.0.0.1"));
    EXPECT_FALSE(RecordInstalledVersion(drums.id, "02.0"));
    EXPECT_FALSE(RecordInstalledVersion(std::string(257, 's'), "2.0"));
    EXPECT_FALSE(std::filesystem::exists(*file));

    int kept = 0;
    while (RecordInstalledVersion(std::string(200, 's') + std::to_string(kept), "1.0")) ++kept;
    EXPECT_GT(kept, 100);
    const std::string full = ReadFile(*file);
    EXPECT_LE(full.size(), 64u * 1024);
    EXPECT_EQ(LogLinesWith("would grow past 65536 bytes").size(), 1u);
    EXPECT_EQ(RecordedInstalledVersion(std::string(200, 's') + "0"), "1.0");
    std::filesystem::remove(*file);
}

}  // namespace
}  // namespace EngineTests
