#include "EngineTestSupport.h"
#include "foundation/Resources.h"
#include "tests/support/Environment.h"

namespace EngineTests {
namespace {

namespace fs = std::filesystem;

const ProductKey synth{"synth", "soft"};

// Component installers record the installed hash on the second line of an ".info" file, beside
// the product's preferences or, for components several products share, in the machine-wide
// shared folder. The kinds carry the process id, since the shared folder is the machine's own.
class SharedComponentInfoTest : public EngineTest {
protected:
    void SetUp() override {
        const fs::path velmora =
            fs::path(Velmora::Resources::Instance()->GetProgramDataPath()) / "Velmora";
        for (const fs::path& folder :
             {velmora, velmora / "Shared", sharedInstall = velmora / "Shared" / "Install"}) {
            std::error_code error;
            if (fs::create_directory(folder, error))
                createdFolders.insert(createdFolders.begin(), folder);
            if (error) GTEST_SKIP() << "the shared folder " << folder << " cannot be written";
        }
    }

    void TearDown() override {
        std::error_code ignored;
        for (const fs::path& file : writtenFiles) fs::remove(file, ignored);
        for (const fs::path& folder : createdFolders) fs::remove(folder, ignored);
    }

    std::string Kind(const std::string& name) const {
        return name + "-" + std::to_string(TestSupport::CurrentProcessId());
    }

    void RecordInstalled(const fs::path& folder, const std::string& kind, const std::string& hash) {
        fs::create_directories(folder);
        const fs::path file = folder / (kind + ".info");
        WriteFile(file, "Synth component\r\n" + hash + "\r\n");
        writtenFiles.push_back(file);
    }

    // Offers synth 2.0 with one component of each kind, whose release hash is kind + "-2".
    void PublishComponents(const std::vector<std::string>& kinds) {
        std::string list;
        for (const std::string& kind : kinds) {
            list += (list.empty() ? "" : ", ") + std::string(R"({"permalink": ")") +
                    server.Url("/components/" + kind + ".bin") + R"(", "checksum": ")" + Md5(kind) +
                    R"(", "hash": ")" + kind + R"(-2", "kind": ")" + kind + R"(", "size": 10})";
        }
        server.Serve(ApiPath("soft", "synth"),
                     Answer({{"synth", "2.0", server.Url("/files/synth.bin"), 1000, "", "",
                              "[" + list + "]"}}));
    }

    std::vector<std::string> InstalledHashes() {
        std::vector<std::string> hashes;
        for (const InstallerComponent& component : engine->GetProduct(synth).installer.components) {
            hashes.push_back(component.installedHash);
        }
        return hashes;
    }

    fs::path sharedInstall;
    std::vector<fs::path> createdFolders;  // innermost first
    std::vector<fs::path> writtenFiles;
    const fs::path prefsInstall = home / "Prefs" / "Synth" / "Install";
};

TEST_F(SharedComponentInfoTest, SharedFolderAnswersForKindsThePreferencesDoNotRecord) {
    const std::string sharedOnly = Kind("SharedOnly");
    const std::string both = Kind("Both");
    const std::string neither = Kind("Neither");
    RecordInstalled(sharedInstall, sharedOnly, sharedOnly + "-2");
    RecordInstalled(sharedInstall, both, both + "-1");
    RecordInstalled(prefsInstall, both, both + "-2");
    PublishComponents({sharedOnly, both, neither});
    StartEngine();
    ScannedProduct product(synth, "Synth", "1.0", "");
    product.prefsPath = (prefsInstall.parent_path() / "prefs.json").string();
    engine->AddProduct(product);

    EXPECT_EQ(InstalledHashes(), (std::vector<std::string>{sharedOnly + "-2", both + "-2", ""}));
    const std::vector<InstallerComponent>& components =
        engine->GetProduct(synth).installer.components;
    ASSERT_EQ(components.size(), 3u);
    EXPECT_EQ(components[0].state, ProductStatus::UpToDate);
    EXPECT_EQ(components[1].state, ProductStatus::UpToDate);
    EXPECT_EQ(components[2].state, ProductStatus::UpdateNeeded);
}

// Without a preferences path there is no folder of the product's own: an ".info" file in
// whatever folder the program runs in must not decide what is installed.
TEST_F(SharedComponentInfoTest, WithoutPreferencesPathOnlyTheSharedFolderIsRead) {
    const std::string sharedOnly = Kind("SharedOnly");
    const std::string stray = Kind("Stray");
    RecordInstalled(sharedInstall, sharedOnly, sharedOnly + "-2");
    RecordInstalled(home / "Install", sharedOnly, sharedOnly + "-stray");
    RecordInstalled(home / "Install", stray, stray + "-2");
    PublishComponents({sharedOnly, stray});
    StartEngine();
    const fs::path workingFolder = fs::current_path();
    fs::current_path(home.path);
    AddProduct(synth, "1.0");
    fs::current_path(workingFolder);

    EXPECT_EQ(InstalledHashes(), (std::vector<std::string>{sharedOnly + "-2", ""}));
}

}  // namespace
}  // namespace EngineTests
