#include "EngineTestSupport.h"
#include "MachineFolders.h"
#include "foundation/Resources.h"

namespace EngineTests {
namespace {

namespace fs = std::filesystem;

const ProductKey synth{"synth", "soft"};

// Component installers record the installed hash on the second line of an ".info" file, beside
// the product's preferences or, for components several products share, in the machine-wide
// shared folder: here one of the test's own standing for the machine's data folder.
class SharedComponentInfoTest : public EngineTest {
protected:
    // Runs body with the shared folder as the engine finds it, where sharedInstall points.
    void WithSharedFolder(const std::function<void()>& body) {
        WithMachineDataFolder(home / "ProgramData", [&] {
            sharedInstall = fs::path(Velmora::Resources::Instance()->GetProgramDataPath()) /
                            "Velmora" / "Shared" / "Install";
            body();
        });
    }

    void RecordInstalled(const fs::path& folder, const std::string& kind, const std::string& hash) {
        fs::create_directories(folder);
        WriteFile(folder / (kind + ".info"), "Synth component\r\n" + hash + "\r\n");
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
    const fs::path prefsInstall = home / "Prefs" / "Synth" / "Install";
};

TEST_F(SharedComponentInfoTest, SharedFolderAnswersForKindsThePreferencesDoNotRecord) {
    WithSharedFolder([&] {
        RecordInstalled(sharedInstall, "SharedOnly", "SharedOnly-2");
        RecordInstalled(sharedInstall, "Both", "Both-1");
        RecordInstalled(prefsInstall, "Both", "Both-2");
        PublishComponents({"SharedOnly", "Both", "Neither"});
        StartEngine();
        ScannedProduct product(synth, "Synth", "1.0", "");
        product.prefsPath = (prefsInstall.parent_path() / "prefs.json").string();
        engine->AddProduct(product);

        EXPECT_EQ(InstalledHashes(), (std::vector<std::string>{"SharedOnly-2", "Both-2", ""}));
        const std::vector<InstallerComponent>& components =
            engine->GetProduct(synth).installer.components;
        ASSERT_EQ(components.size(), 3u);
        EXPECT_EQ(components[0].state, ProductStatus::UpToDate);
        EXPECT_EQ(components[1].state, ProductStatus::UpToDate);
        EXPECT_EQ(components[2].state, ProductStatus::UpdateNeeded);
    });
}

// Without a preferences path there is no folder of the product's own: an ".info" file in
// whatever folder the program runs in must not decide what is installed.
TEST_F(SharedComponentInfoTest, WithoutPreferencesPathOnlyTheSharedFolderIsRead) {
    WithSharedFolder([&] {
        RecordInstalled(sharedInstall, "SharedOnly", "SharedOnly-2");
        RecordInstalled(home / "Install", "SharedOnly", "SharedOnly-stray");
        RecordInstalled(home / "Install", "Stray", "Stray-2");
        PublishComponents({"SharedOnly", "Stray"});
        StartEngine();
        const fs::path workingFolder = fs::current_path();
        fs::current_path(home.path);
        AddProduct(synth, "1.0");
        fs::current_path(workingFolder);

        EXPECT_EQ(InstalledHashes(), (std::vector<std::string>{"SharedOnly-2", ""}));
    });
}

}  // namespace
}  // namespace EngineTests
