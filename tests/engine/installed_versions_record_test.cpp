// The installed-versions record and the download folder's records as files: updaters of several
// products recording at once, and what killed writes leave behind.
#include <boost/property_tree/json_parser.hpp>
#include <map>
#include <thread>

#include "EngineTestSupport.h"
#include "platform/processes/process.h"
#include "tests/support/Environment.h"
#include "updatemanager/src/InstalledVersions.h"

namespace EngineTests {
namespace {

namespace fs = std::filesystem;

// Set for the children of the case below: the SKUs each of them records start with it.
constexpr char writerVariable[] = "INSTALLED_VERSIONS_TEST_WRITER";
constexpr int skusPerWriter = 40;

// Two updaters of different products finishing together each keep their entry: every SKU that
// two processes record at the same time is in the record afterwards.
TEST(InstalledVersionsRecordTest, TwoProcessesRecordingAtOnceLoseNothing) {
    if (const auto prefix = TestSupport::EnvironmentVariableForTest(writerVariable)) {
        const std::string own = *prefix + std::to_string(TestSupport::CurrentProcessId()) + "-";
        for (int i = 0; i < skusPerWriter; ++i) {
            ASSERT_TRUE(RecordInstalledVersion(own + std::to_string(i), "1." + std::to_string(i)));
        }
        return;
    }
    TempFolder home;
    const UserFoldersForTest userFolders(home.path);
    // The record may be shared with earlier runs (Windows): SKUs of this run's own.
    const std::string prefix = "writer" + std::to_string(std::random_device()()) + "-";
    const TestSupport::SavedEnvironmentVariable saved(writerVariable);
    TestSupport::SetEnvironmentVariableForTest(writerVariable, prefix);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = TestSupport::ThisProgramPath().u8string();
    const std::string commandLine =
        "\"" + self + "\" --gtest_filter=" + test->test_suite_name() + "." + test->name();
    std::optional<int> exits[2];
    {
        std::thread first([&] { exits[0] = Velmora::Platform::RunAndWait(self, commandLine); });
        exits[1] = Velmora::Platform::RunAndWait(self, commandLine);
        first.join();
    }
    EXPECT_EQ(exits[0], 0);
    EXPECT_EQ(exits[1], 0);

    const std::optional<fs::path> file = InstalledVersionsFile();
    ASSERT_TRUE(file);
    boost::property_tree::ptree record;
    std::istringstream text(ReadFile(*file));
    boost::property_tree::read_json(text, record);
    std::map<std::string, int> skusPerProcess;
    for (const auto& [sku, version] : record) {
        if (sku.rfind(prefix, 0) != 0) continue;
        const std::string rest = sku.substr(prefix.size());
        ++skusPerProcess[rest.substr(0, rest.find('-'))];
        EXPECT_EQ(version.data(), "1." + rest.substr(rest.find('-') + 1)) << sku;
    }
    EXPECT_EQ(skusPerProcess.size(), 2u);
    for (const auto& [process, skus] : skusPerProcess) EXPECT_EQ(skus, skusPerWriter) << process;
}

class RecordSweepTest : public EngineTest {};

TEST_F(RecordSweepTest, TheEngineSweepsKilledWritesOfTheInstalledVersionsAtStart) {
    const std::optional<fs::path> file = InstalledVersionsFile();
    ASSERT_TRUE(file);
    fs::create_directories(file->parent_path());
    const std::string digits = std::to_string(std::random_device()());
    const fs::path leftover = fs::path(*file) +=
        ".new-" + std::string(16 - digits.size(), '0') + digits;
    const fs::path unrelated =
        file->parent_path() / ("unrelated" + digits + ".new-0123456789abcdef");
    WriteFile(leftover, "{");
    WriteFile(unrelated, "kept");
    StartEngine();
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(ReadFile(unrelated), "kept");
    fs::remove(unrelated);
}

TEST_F(RecordSweepTest, ADownloadSweepsKilledWritesOfTheFoldersRecords) {
    const ProductKey synth{"synth", "soft"};
    Publish("synth", "2.0", "synth-2.0.bin", RandomBody(5000));
    const std::string digits = ".new-0123456789abcdef";
    fs::create_directories(downloads);
    for (const char* name : {"old.bin.confirm", "old.bin.partial", "notes.txt"}) {
        WriteFile(downloads / (name + digits), "x");
    }
    StartEngine();
    AddProduct(synth, "1.0");
    ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload));
    EXPECT_FALSE(fs::exists(downloads / ("old.bin.confirm" + digits)));
    EXPECT_FALSE(fs::exists(downloads / ("old.bin.partial" + digits)));
    EXPECT_TRUE(fs::exists(downloads / ("notes.txt" + digits)));
    ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
}

}  // namespace
}  // namespace EngineTests
