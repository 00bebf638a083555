/*
 * Tests how the engine updates a product whose release offers components beside a full installer.
 * The tests record installed hashes in .info files, publish a release on the local server, then
 * start the engine and add the product at version 1.0. From there they check which components
 * count as outdated, which files are fetched and resumed, and which installers run. Downloads and
 * installations advance only while the test ticks the engine, so results are read after a
 * TickUntil wait.
 */
#include "EngineTestSupport.h"

namespace EngineTests {
namespace {

// The id and type must match the ApiPath that PublishWithComponents serves, or the engine would
// find no release for the product.
const ProductKey synth{"synth", "soft"};

class ComponentUpdateTest : public EngineTest {
protected:
    // Component installers record the installed hash on the second line of an ".info" file.
    void RecordInstalled(const std::filesystem::path& infoFile, const std::string& hash) {
        std::filesystem::create_directories(infoFile.parent_path());
        WriteFile(infoFile, "Synth component\r\n" + hash + "\r\n");
    }

    // Serves the component's file; returns its element of "components".
    std::string Component(const std::string& kind, const std::string& hash, std::size_t size) {
        return ComponentWithBody(kind, hash, RandomBody(size, static_cast<unsigned>(size)));
    }

    // A component whose file is a signed installer that records its start.
    std::string SignedComponent(const std::string& kind, const std::string& hash) {
        // The signature is bound to the component's kind and hash, where the full installer's is
        // bound to the product and its version.
        return ComponentWithBody(kind, hash, SignedInstallerBytes(kind, {kind, hash}));
    }

    // The element carries two independent values: "checksum" is the MD5 of the served bytes, while
    // "hash" is a free label such as "presets-2" that is compared with the .info file. The body is
    // also kept in `bodies`, so that a test can compare it with the file on disk.
    std::string ComponentWithBody(const std::string& kind, const std::string& hash,
                                  const std::string& body) {
        const std::string path = "/components/" + kind + ".bin";
        server.Serve(path, body);
        bodies[kind] = body;
        return R"({"permalink": ")" + server.Url(path) + R"(", "checksum": ")" + Md5(body) +
               R"(", "hash": ")" + hash + R"(", "kind": ")" + kind + R"(", "size": )" +
               std::to_string(body.size()) + "}";
    }

    std::string SignedInstallerBytes(const std::string& name,
                                     const Velmora::Trust::ReleaseBinding& release) {
        // InstallationRunsWhatTheDownloadFetched finds the record of a run through this name:
        // "Effects.bin" has the stem "Effects", which leads to "Effects.staging".
        const std::filesystem::path staging = home / (name + ".staging");
        // A new installer has no record of a run yet; a record of the one before goes.
        std::filesystem::remove(std::filesystem::path(staging) += ".args");
        SignedInstaller(staging, 0, {}, release);
        return ReadFile(staging);
    }

    // The release offers the components and, as /files/synth.bin, the full installer.
    void PublishWithComponents(const std::vector<std::string>& components,
                               const std::string& fullInstaller = RandomBody(1000)) {
        // Only the opening bracket is there before the first element, so a size above 1 means a
        // comma is due. Without components the list is "[]", which is still sent.
        std::string list = "[";
        for (const std::string& component : components) {
            list += (list.size() > 1 ? ", " : "") + component;
        }
        server.Serve("/files/synth.bin", fullInstaller);
        Release release{"synth",
                        "2.0",
                        server.Url("/files/synth.bin"),
                        fullInstaller.size(),
                        Md5(fullInstaller),
                        "",
                        list + "]"};
        server.Serve(ApiPath("soft", "synth"), Answer({release}));
    }

    void AddSynth() {
        ScannedProduct product(synth, "Synth", "1.0", "");
        // Only the folder of this path matters here: the .info files lie in "Install" beside
        // prefs.json, and the tests never create prefs.json itself.
        product.prefsPath = (prefs / "prefs.json").string();
        engine->AddProduct(product);
    }

    // Initialised from `home`, which the base class has already constructed.
    const std::filesystem::path prefs = home / "Prefs" / "Synth";
    std::map<std::string, std::string> bodies;
};

// Covers a matching hash, a differing one, a kind with "../" in it and a kind with no record.
// "../Escape" would match escape-2 if its path were followed, so its empty installed hash shows
// that the file was not read. Its download must also land directly in Downloads, as Escape.bin.
TEST_F(ComponentUpdateTest, InfoFilesBesideThePreferencesDecideWhichComponentsAreCurrent) {
    RecordInstalled(prefs / "Install" / "Samples.info", "samples-1");
    RecordInstalled(prefs / "Install" / "Presets.info", "presets-1");
    // Reachable only by a kind that climbs out of the Install folder.
    RecordInstalled(prefs / "Escape.info", "escape-2");
    PublishWithComponents(
        {Component("Samples", "samples-1", 10), Component("Presets", "presets-2", 10),
         Component("../Escape", "escape-2", 10), Component("Effects", "effects-2", 10)});
    StartEngine();
    AddSynth();

    struct Expected {
        std::string file;
        ProductStatus state;
        std::string installedHash;
    };
    // In the order of publishing, because the loop compares by index.
    const Expected expected[] = {
        {"Samples.bin", ProductStatus::UpToDate, "samples-1"},
        {"Presets.bin", ProductStatus::UpdateNeeded, "presets-1"},
        {"Escape.bin", ProductStatus::UpdateNeeded, ""},
        {"Effects.bin", ProductStatus::UpdateNeeded, ""},
    };
    const std::vector<InstallerComponent>& components =
        engine->GetProduct(synth).installer.components;
    // Stops the test on a different count, so that the loop cannot index past `expected`.
    ASSERT_EQ(components.size(), std::size(expected));
    for (std::size_t i = 0; i < components.size(); ++i) {
        EXPECT_EQ(components[i].filePath, downloads / expected[i].file) << i;
        EXPECT_EQ(components[i].state, expected[i].state) << i;
        EXPECT_EQ(components[i].installedHash, expected[i].installedHash) << i;
    }
}

TEST_F(ComponentUpdateTest, OnlyOutdatedComponentsAreDownloadedAfterTheBytesOnDisk) {
    RecordInstalled(prefs / "Install" / "Samples.info", "samples-1");
    PublishWithComponents({Component("Effects", "effects-2", 100),
                           Component("Presets", "presets-2", 50),
                           Component("Samples", "samples-1", 70)});
    // An earlier run left 120 bytes: all of Effects and the start of Presets.
    std::filesystem::create_directories(downloads);
    WriteFile(downloads / "Effects.bin", bodies["Effects"]);
    // 20 of 50 bytes, so this file has to be resumed, while Effects with 100 of 100 is already
    // whole.
    WriteFile(downloads / "Presets.bin", bodies["Presets"].substr(0, 20));
    StartEngine();
    AddSynth();
    // Components are updated one by one only for silent installs.
    engine->GetProduct(synth).installer.silent = true;

    ASSERT_TRUE(engine->LaunchDownload(synth, 0));
    ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
    EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);

    // downloadedSize is what lay on disk at the launch, not the progress: Presets still shows 20
    // here, although its file has grown to the full 50 bytes.
    const std::vector<DownloadItem>& queue = engine->GetProduct(synth).downloader->GetQueue();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].destination, (downloads / "Effects.bin").string());
    EXPECT_EQ(queue[0].downloadedSize, 100);
    EXPECT_EQ(queue[1].destination, (downloads / "Presets.bin").string());
    EXPECT_EQ(queue[1].downloadedSize, 20);
    // Neither the current component nor the full installer may be requested, since the outdated
    // components replace the full installer in a silent update.
    EXPECT_EQ(RequestsFor("/components/Samples.bin").size(), 0u);
    EXPECT_EQ(RequestsFor("/files/synth.bin").size(), 0u);
    // The .confirm file is expected for Effects too, although all its bytes were there before the
    // launch.
    for (const std::string kind : {"Effects", "Presets"}) {
        EXPECT_EQ(ReadFile(downloads / (kind + ".bin")), bodies[kind]) << kind;
        EXPECT_TRUE(std::filesystem::exists(downloads / (kind + ".bin.confirm"))) << kind;
    }
    EXPECT_FALSE(std::filesystem::exists(downloads / "Samples.bin.confirm"));
    EXPECT_FALSE(std::filesystem::exists(downloads / "synth.bin.confirm"));
}

// The mode the download ran in is the mode of the installation, even when the launch of the
// installer changes silent: the files that were downloaded are the ones that are run.
TEST_F(ComponentUpdateTest, InstallationRunsWhatTheDownloadFetched) {
    // `started` follows the order of the name list in the loop below, not the order in which the
    // installers ran.
    struct Case {
        bool silentAtDownload;
        std::vector<std::string> started;
    };
    // Samples is served and signed like the others, so its absence from both rows comes from its
    // matching hash alone.
    const Case cases[] = {
        {false, {"synth.bin"}},
        {true, {"Effects.bin", "Presets.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silentAtDownload ? "silent download"
                                        : "download for an interactive install");
        // Emptied, not removed: a user's Downloads folder stays, and Windows names it only while
        // it exists.
        std::filesystem::create_directories(downloads);
        for (const auto& file : std::filesystem::directory_iterator(downloads)) {
            std::filesystem::remove_all(file.path());
        }
        std::filesystem::remove_all(prefs);
        RecordInstalled(prefs / "Install" / "Samples.info", "samples-1");
        PublishWithComponents(
            {SignedComponent("Effects", "effects-2"), SignedComponent("Presets", "presets-2"),
             SignedComponent("Samples", "samples-1")},
            SignedInstallerBytes("synth", kSynth20));
        StartEngine();
        AddSynth();
        // Set after AddSynth, because the product has to exist, and before LaunchDownload, which
        // picks the files by it.
        engine->GetProduct(synth).installer.silent = c.silentAtDownload;
        ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
        ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
        ASSERT_EQ(Status(synth), ProductStatus::InstallerAvailable);

        // Silent in both cases. In the first one this differs from the download's mode, and still
        // only synth.bin may run.
        ASSERT_TRUE(engine->LaunchInstaller(synth, true, "", ""));
        // `events` outlives the engine of each case, so the second case starts with the first
        // one's entry and has to wait for a higher count.
        const std::size_t installsBefore = events.installs.size();
        ASSERT_TRUE(TickUntil([&] { return events.installs.size() > installsBefore; }));
        std::vector<std::string> started;
        for (const std::string name : {"synth.bin", "Effects.bin", "Presets.bin", "Samples.bin"}) {
            const std::vector<std::string> arguments = ArgumentsOfCopyRun(
                downloads / name,
                home / (std::filesystem::path(name).stem().string() + ".staging"));
            // No arguments means that this installer did not run. Publishing removed the records
            // of the previous case, so they cannot be mistaken for this one's.
            if (arguments.empty()) continue;
            started.push_back(name);
            EXPECT_EQ(arguments, (std::vector<std::string>{"/VERYSILENT", "/NORESTART"}));
        }
        EXPECT_EQ(started, c.started);
        // Ends this engine before the next case empties Downloads. StartEngine alone would
        // construct the new engine while the old one still existed.
        engine.reset();
    }
}

}  // namespace
}  // namespace EngineTests
