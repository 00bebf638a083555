// A ZIP update killed at each named moment of its download's completion and of its install, in a
// real child process stopped as hard as a kill from outside (TestSupport::StopThisProcessNow: no
// destructor, no handler). The next start of the engine, with no server to ask, leaves the
// product's tree wholly old or wholly new, and nothing in the staging area; the next update then
// completes. A download killed partway goes on in the next run.
#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "EngineTestSupport.h"
#include "platform/processes/command_line.h"
#include "platform/processes/process.h"
#include "tests/engine/StopAtFaultPoint.h"
#include "tests/support/Environment.h"
#include "tests/support/HardStop.h"
#include "trust/signed_file.h"
#include "trust/trusted_publishers.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/install/FaultPoints.h"
#include "updatemanager/src/install/WorkFolder.h"

namespace {

using namespace EngineTests;
namespace fs = std::filesystem;

const ProductKey synth{"synth", "soft"};

// Set by the parent for the child: where to stop (stopAtFaultPoint, or stopAtBytes below), the
// server, the home folder, the product's folder and whom to trust.
const char* const childStop = stopAtFaultPoint;
const char childServer[] = "CRASH_TEST_SERVER";
const char childHome[] = "CRASH_TEST_HOME";
const char childDestination[] = "CRASH_TEST_DESTINATION";
// The parent's publisher CA: test certificates are made anew in each process.
const char childPublishers[] = "CRASH_TEST_PUBLISHERS";

std::string Variable(const char* name) {
    return TestSupport::EnvironmentVariableForTest(name).value_or("");
}

// The files of the product before and after the update, by path below its folder.
using Tree = std::map<std::string, std::string>;

const Tree oldTree = {
    {"readme.txt", "old readme\n"}, {"bin/tool-0", "old tool 0\n"},
    {"bin/tool-1", "old tool 1\n"}, {"bin/tool-2", "old tool 2\n"},
    {"bin/tool-3", "old tool 3\n"}, {"bin/tool-4", "old tool 4\n"},
    {"lib/a.dat", "old data\n"},    {"settings.ini", "the user's own\n"},
};
// What the archive holds: the old names with new content, two new tools and a new folder.
const Tree archived = {
    {"readme.txt", "new readme\n"}, {"bin/tool-0", "new tool 0\n"},
    {"bin/tool-1", "new tool 1\n"}, {"bin/tool-2", "new tool 2\n"},
    {"bin/tool-3", "new tool 3\n"}, {"bin/tool-4", "new tool 4\n"},
    {"bin/tool-5", "new tool 5\n"}, {"bin/tool-6", "new tool 6\n"},
    {"lib/a.dat", "new data\n"},    {"share/docs/guide.txt", "new guide\n"},
};

Tree NewTree() {
    Tree tree = oldTree;
    for (const auto& [name, content] : archived) tree[name] = content;
    return tree;
}

// Every file below `folder` with its content, and every folder as an entry of its own, so that
// a folder left empty shows too.
Tree Read(const fs::path& folder) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        tree[name] = entry.is_directory() ? "<folder>" : ReadFile(entry.path());
    }
    return tree;
}

// The same with its folders, as Read shows it.
Tree WithFolders(Tree tree) {
    for (auto [name, content] : Tree(tree)) {
        for (fs::path parent = fs::path(name).parent_path(); !parent.empty();
             parent = parent.parent_path()) {
            tree[parent.generic_string()] = "<folder>";
        }
    }
    return tree;
}

// One update of the product, from the launch of its download to the end of its install.
void UpdateOnce(UpdateManager& engine, const fs::path& destination) {
    engine.AddProduct(ScannedProduct(synth, "Synth", "1.0", destination.string()));
    if (engine.GetProduct(synth).installer.status != ProductStatus::InstallerAvailable) {
        ASSERT_TRUE(engine.LaunchDownload(synth, UpdateManager::ForceDownload));
    }
    const auto tick = [&] {
        engine.UpdateProductStates();
        engine.ProcessInstallResults();
    };
    ASSERT_TRUE(WaitUntil([&] {
        tick();
        return engine.GetProduct(synth).installer.status != ProductStatus::DownloadInProgress;
    }));
    ASSERT_EQ(engine.GetProduct(synth).installer.status, ProductStatus::InstallerAvailable);
    ASSERT_TRUE(engine.LaunchInstaller(synth, true, "", ""));
    // The worker writes the outcome before the engine takes it back: the end is the engine's
    // event, not the status.
    EventRecorder events;
    events.Listen(engine);
    const bool finished = WaitUntil([&] {
        tick();
        return !events.installs.empty();
    });
    events.StopListening();
    ASSERT_TRUE(finished);
}

// A stop "bytes:N": the download alone, stopped once N bytes of it are on the disk.
const char stopAtBytes[] = "bytes:";

void DownloadUntil(UpdateManager& engine, std::int64_t bytes) {
    engine.AddProduct(ScannedProduct(synth, "Synth", "1.0", ""));
    ASSERT_TRUE(engine.LaunchDownload(synth, UpdateManager::ForceDownload));
    const fs::path file = engine.GetProduct(synth).installer.installerPath;
    while (engine.GetProduct(synth).installer.status == ProductStatus::DownloadInProgress) {
        if (GetFileSizeOrZero(file) >= bytes) TestSupport::StopThisProcessNow();
        engine.UpdateProductStates();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The child's side: started by the parent with the variables above, it runs one update and is
// stopped at the named moment (by this program's PassFaultPoint, StopAtFaultPoint.cpp). Without
// them it does nothing.
TEST(CrashRecoveryChild, DISABLED_UpdateUntilStopped) {
    if (Variable(childStop).empty()) GTEST_SKIP();
    Velmora::Trust::SetTrustedPublishersFile(fs::u8path(Variable(childPublishers)));
    UserFoldersForTest folders{fs::u8path(Variable(childHome))};
    UpdateManager engine("", Variable(childServer));
    const std::string stop = Variable(childStop);
    if (stop.rfind(stopAtBytes, 0) == 0) {
        DownloadUntil(engine, std::stoll(stop.substr(std::strlen(stopAtBytes))));
    } else {
        UpdateOnce(engine, fs::u8path(Variable(childDestination)));
    }
}

struct StopCase {
    std::string stop;
    bool updated;  // whether the tree is the new one after the next start
};

// Runs the test program again as the child above.
class ChildRunTest : public EngineTest {
protected:
    // Runs an update in a child process stopped at `stop`; its exit code.
    int RunChildStoppedAt(const std::string& stop) {
        const std::pair<const char*, std::string> settings[] = {
            {childStop, stop},
            {childServer, server.Url("")},
            {childHome, home.path.u8string()},
            {childDestination, destination.u8string()},
            {childPublishers, TestSupport::PublisherCaFile().u8string()},
        };
        for (const auto& [name, value] : settings) {
            TestSupport::SetEnvironmentVariableForTest(name, value);
        }
        const fs::path self = TestSupport::ThisProgramPath();
        const std::string commandLine =
            Velmora::Platform::QuoteArgument(self.u8string()) +
            " --gtest_also_run_disabled_tests"
            " --gtest_filter=CrashRecoveryChild.DISABLED_UpdateUntilStopped";
        const int exitCode = Velmora::Platform::RunAndWait(self, commandLine).value_or(-1);
        for (const auto& [name, value] : settings) {
            TestSupport::UnsetEnvironmentVariableForTest(name);
        }
        return exitCode;
    }

    const fs::path destination = home / "Product";
};

class CrashRecoveryTest : public ChildRunTest, public testing::WithParamInterface<StopCase> {
protected:
    void SetUp() override {
        for (const auto& [name, content] : oldTree) {
            fs::create_directories((destination / name).parent_path());
            WriteFile(destination / name, content);
        }
        const fs::path archive = home / "update.zip";
        {
            std::ofstream out(archive, std::ios::binary);
            Poco::Zip::Compress compress(out, true);
            for (const auto& [name, content] : archived) {
                std::istringstream in(content);
                compress.addFile(in, Poco::DateTime(), Poco::Path(name, Poco::Path::PATH_UNIX));
            }
            compress.close();
        }
        Sign(archive, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile(), kSynth20);
        Publish("synth", "2.0", "synth-2.0.zip", ReadFile(archive));
    }

    // What an update leaves in the product's folder and in the updater's own folder while it
    // runs; nothing once it is over or undone.
    std::vector<std::string> LeftInStagingArea() const {
        std::vector<std::string> left;
        for (const fs::path& folder : {destination, home.path, *WorkFoldersRoot()}) {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(folder, ignored)) {
                const std::string name = entry.path().filename().u8string();
                if (name.rfind("move-", 0) == 0 || name.rfind(".move-", 0) == 0 ||
                    name.rfind(".Product.", 0) == 0) {
                    left.push_back(name);
                }
            }
        }
        return left;
    }
};

TEST_P(CrashRecoveryTest, NextStartLeavesTheTreeWholeAndTheNextUpdateCompletes) {
    const StopCase& c = GetParam();
    // 0 would be an update that never came to the stop.
    EXPECT_NE(RunChildStoppedAt(c.stop), 0);

    // A start with no server to ask: what the killed run left is finished or undone first.
    std::make_unique<UpdateManager>("", "http://127.0.0.1:9/").reset();
    EXPECT_EQ(Read(destination), WithFolders(c.updated ? NewTree() : oldTree));
    EXPECT_EQ(LeftInStagingArea(), std::vector<std::string>());

    StartEngine();
    UpdateOnce(*engine, destination);
    EXPECT_EQ(LogLinesWith("complete with status install complete").size(), 1u);
    EXPECT_EQ(Read(destination), WithFolders(NewTree()));
    EXPECT_EQ(LeftInStagingArea(), std::vector<std::string>());
}

// The archive holds 10 files; a move stopped before it is done is undone, one recorded as done
// is kept.
INSTANTIATE_TEST_SUITE_P(EveryStop, CrashRecoveryTest,
                         testing::Values(StopCase{FaultPoint::downloadComplete, false},
                                         StopCase{FaultPoint::confirmWritten, false},
                                         StopCase{FaultPoint::journalWritten, false},
                                         StopCase{std::string(FaultPoint::fileMoved) + ":1", false},
                                         StopCase{std::string(FaultPoint::fileMoved) + ":6", false},
                                         StopCase{std::string(FaultPoint::fileMoved) + ":10",
                                                  false},
                                         StopCase{FaultPoint::beforeJournalRemoved, true}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             std::string name;
                             for (const char c : info.param.stop)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A download killed at 40 %, as a closed window or a reboot ends it, goes on in the next run:
// a 206 answer for the rest, not a second full transfer.
using KilledDownloadTest = ChildRunTest;

TEST_F(KilledDownloadTest, NextRunFetchesOnlyTheRest) {
    const std::string body = RandomBody(2 * 1024 * 1024);
    Behaviour slow;
    slow.headers = {{"ETag", "\"v1\""}};
    slow.trickleBytes = 64 * 1024;
    slow.trickleInterval = std::chrono::milliseconds(20);
    Publish("synth", "2.0", "synth.bin", body, slow);
    const std::int64_t fortyPercent = static_cast<std::int64_t>(body.size()) * 2 / 5;
    EXPECT_NE(RunChildStoppedAt(stopAtBytes + std::to_string(fortyPercent)), 0);
    const fs::path file = home / "Downloads" / "synth.bin";
    const std::int64_t kept = GetFileSizeOrZero(file);
    ASSERT_GE(kept, fortyPercent);
    ASSERT_LT(kept, static_cast<std::int64_t>(body.size()));

    Behaviour quick;
    quick.headers = slow.headers;
    Publish("synth", "2.0", "synth.bin", body, quick);
    StartEngine();
    AddProduct(synth, "1.0");
    ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
    ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
    EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);
    EXPECT_EQ(ReadFile(file), body);
    const auto requests = RequestsFor("/files/synth.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].headers.at("range"), "bytes=" + std::to_string(kept - 32768) + "-");
    EXPECT_EQ(requests[1].headers.at("if-range"), "\"v1\"");
    EXPECT_TRUE(LogLinesWith("The server sent the whole file").empty());
}

}  // namespace
