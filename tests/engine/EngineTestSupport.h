#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "UserFolders.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/LocalServer.h"
#include "tests/updatemanager/DownloadTestSupport.h"
#include "tests/updatemanager/InstallerTestSupport.h"
#include "tests/updatemanager/TestFiles.h"
#include "updatemanager/src/UpdateManager.h"

// The engine driven through its own interface against the local server, with a home folder of
// its own whose Downloads folder receives the downloads.
namespace EngineTests {

using namespace Velmora::UpdateManager;
using namespace UpdateManagerTests;
using TestSupport::Behaviour;
using TestSupport::LocalServer;

// One element of a resources-server answer.
struct Release {
    std::string sku;
    std::string version;
    std::string permalink;
    std::size_t size = 0;
    std::string checksum;
    std::string productId;   // no "product_id" when empty
    std::string components;  // the JSON array of "components"; none when empty
};

// The elements of a "resources" list, separated by commas.
inline std::string Elements(const std::vector<Release>& releases) {
    std::ostringstream json;
    for (std::size_t i = 0; i < releases.size(); ++i) {
        const Release& release = releases[i];
        json << (i > 0 ? ", " : "") << "{\"product_sku\": \"" << release.sku
             << "\", \"version\": \"" << release.version << "\", \"permalink\": \""
             << release.permalink << "\", \"resources_site_link\": \"http://example.invalid/\""
             << ", \"size\": " << release.size << ", \"checksum\": \"" << release.checksum << "\"";
        if (!release.productId.empty()) json << ", \"product_id\": \"" << release.productId << "\"";
        if (!release.components.empty()) json << ", \"components\": " << release.components;
        json << "}";
    }
    return json.str();
}

// The path as the inside of a JSON string: Windows paths hold backslashes.
inline std::string JsonText(const std::filesystem::path& path) {
    std::string text;
    for (const char c : path.string()) {
        if (c == '\\' || c == '"') text += '\\';
        text += c;
    }
    return text;
}

inline std::string Answer(const std::vector<Release>& releases) {
    return "{\"resources\": [" + Elements(releases) + "]}";
}

inline std::string ApiPath(const std::string& type, const std::string& ids) {
    return "/api/resources/" + type + "/" + ids + "/windows/latest";
}

// Every event the engine fires, in order; a product change records the status at that moment.
class EventRecorder : public Velmora::IEventListener<ProductListChangedEvent>,
                      public Velmora::IEventListener<ProductChangedEvent>,
                      public Velmora::IEventListener<DownloadProgressEvent>,
                      public Velmora::IEventListener<InstallFinishedEvent> {
public:
    void Listen(UpdateManager& source) {
        engine = &source;
        source.AddListener(static_cast<Velmora::IEventListener<ProductListChangedEvent>*>(this));
        source.AddListener(static_cast<Velmora::IEventListener<ProductChangedEvent>*>(this));
        source.AddListener(static_cast<Velmora::IEventListener<DownloadProgressEvent>*>(this));
        source.AddListener(static_cast<Velmora::IEventListener<InstallFinishedEvent>*>(this));
    }

    void StopListening() {
        engine->RemoveListener(
            static_cast<Velmora::IEventListener<ProductListChangedEvent>*>(this));
        engine->RemoveListener(static_cast<Velmora::IEventListener<ProductChangedEvent>*>(this));
        engine->RemoveListener(static_cast<Velmora::IEventListener<DownloadProgressEvent>*>(this));
        engine->RemoveListener(static_cast<Velmora::IEventListener<InstallFinishedEvent>*>(this));
    }

    void OnEvent(const ProductListChangedEvent&) override { ++listChanges; }
    void OnEvent(const ProductChangedEvent& event) override {
        statuses.push_back(StatusText(StatusOf(event.productId, event.productType)));
    }
    void OnEvent(const DownloadProgressEvent& event) override {
        progress.push_back(event);
        statusesAtProgress.push_back(StatusOf(event.productId, event.productType));
    }
    void OnEvent(const InstallFinishedEvent& event) override { installs.push_back(event); }

    // The statuses of the change events with repeats in a row left out.
    std::vector<std::string> DistinctStatuses() const {
        std::vector<std::string> distinct;
        for (const std::string& status : statuses) {
            if (distinct.empty() || distinct.back() != status) distinct.push_back(status);
        }
        return distinct;
    }

    int listChanges = 0;
    std::vector<std::string> statuses;
    std::vector<DownloadProgressEvent> progress;
    std::vector<ProductStatus> statusesAtProgress;
    std::vector<InstallFinishedEvent> installs;

private:
    ProductStatus StatusOf(const std::string& id, const std::string& type) const {
        return engine->GetProduct(ProductKey{id, type}).installer.status;
    }

    UpdateManager* engine = nullptr;
};

class EngineTest : public testing::Test {
protected:
    EngineTest() {
        UseTestTls();
        TrustTestPublisher();
    }

    std::unique_ptr<UpdateManager> MakeEngine(const std::string& scannerPath = "") {
        return std::make_unique<UpdateManager>(scannerPath, server.Url(""));
    }

    void StartEngine(const std::string& scannerPath = "") {
        engine = MakeEngine(scannerPath);
        events.Listen(*engine);
    }

    // Serves the file and an answer that offers it as the product's latest release.
    std::string Publish(const std::string& sku, const std::string& version,
                        const std::string& fileName, const std::string& body,
                        Behaviour behaviour = {}) {
        const std::string url = server.Url("/files/" + fileName);
        server.Serve("/files/" + fileName, body, behaviour);
        server.Serve(ApiPath("soft", sku),
                     Answer({{sku, version, url, body.size(), Md5(body), "", ""}}));
        return url;
    }

    void AddProduct(const ProductKey& key, const std::string& installedVersion) {
        engine->AddProduct(ScannedProduct(key, key.id, installedVersion, ""));
    }

    ProductStatus Status(const ProductKey& key) { return engine->GetProduct(key).installer.status; }

    void Tick() {
        engine->UpdateProductStates();
        engine->ProcessInstallResults();
    }

    template <typename Condition>
    bool TickUntil(Condition condition) {
        return WaitUntil([&] {
            Tick();
            return condition();
        });
    }

    bool TickUntilStatusIsNot(const ProductKey& key, ProductStatus status) {
        return TickUntil([&] { return Status(key) != status; });
    }

    // One run of the updater's start: a new engine, a forced download of `key` installed at
    // 1.0, as the window does it, ticked until the download ends.
    void RunUntilTheDownloadEnds(const ProductKey& key) {
        engine.reset();
        StartEngine();
        AddProduct(key, "1.0");
        ASSERT_TRUE(engine->LaunchDownload(key, UpdateManager::ForceDownload));
        ASSERT_TRUE(TickUntilStatusIsNot(key, ProductStatus::DownloadInProgress));
    }

    // Each log line as "level channel: message", the message's own blanks kept.
    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        for (const std::string& line : log.Lines()) {
            std::vector<std::string> fields = LineFields(line);
            for (int i : {2, 3}) fields[i].erase(fields[i].find_last_not_of(' ') + 1);
            fields[4].erase(fields[4].find_last_not_of('\n') + 1);
            lines.push_back(fields[3] + " " + fields[2] + ": " + fields[4]);
        }
        return lines;
    }

    std::vector<std::string> LogLinesWith(const std::string& text) {
        std::vector<std::string> matching;
        for (const std::string& line : LogLines()) {
            if (line.find(text) != std::string::npos) matching.push_back(line);
        }
        return matching;
    }

    std::vector<TestSupport::RecordedRequest> RequestsFor(const std::string& path) const {
        std::vector<TestSupport::RecordedRequest> matching;
        for (const auto& request : server.Requests()) {
            if (request.target == path) matching.push_back(request);
        }
        return matching;
    }

    CapturedLog log{"update_manager=debug,web=debug"};
    TempFolder home;
    UserFoldersForTest userFolders{home.path};
    const std::filesystem::path downloads = home / "Downloads";
    EventRecorder events;
    std::unique_ptr<UpdateManager> engine;
    LocalServer server;  // destroyed first, which ends any stall a download waits on
};

// The release the engine tests publish most: their product "synth" in version 2.0.
inline const Velmora::Trust::ReleaseBinding kSynth20{"synth", "2.0"};

// A signed installer of synth `version` that records its arguments (its own path first), waits
// until releasedBy exists, writes {"version": version} to versionFile, and exits with exitCode.
// Returns its bytes.
inline std::string VersionWritingInstaller(const std::filesystem::path& staging,
                                           const std::filesystem::path& versionFile,
                                           const std::string& version,
                                           const std::filesystem::path& releasedBy,
                                           int exitCode = 0) {
    InstallerBehaviour behaviour;
    behaviour.releasedBy = releasedBy;
    behaviour.writes = versionFile;
    behaviour.text = R"({"version": ")" + version + R"("})";
    behaviour.exitCode = exitCode;
    WriteTestInstaller(staging, behaviour);
    SignAsPublisher(staging, Velmora::Trust::ReleaseBinding{"synth", version});
    return ReadFile(staging);
}

}  // namespace EngineTests
