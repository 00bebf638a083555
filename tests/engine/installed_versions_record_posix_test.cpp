// A link or a FIFO at the installed-versions record: nothing is read through the link or waited
// on, the log says why nothing is known, and recording replaces what stands there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "EngineTestSupport.h"
#include "updatemanager/src/InstalledVersions.h"

namespace EngineTests {
namespace {

namespace fs = std::filesystem;

class InstalledVersionsRecordPosixTest : public EngineTest {
protected:
    void SetUp() override {
        const std::optional<fs::path> found = InstalledVersionsFile();
        ASSERT_TRUE(found);
        file = *found;
        fs::create_directories(file.parent_path());
    }

    // What RecordedInstalledVersion gives, unless it waited on what stands at the record.
    std::string Recorded(const std::string& sku) {
        std::future<std::string> read =
            std::async(std::launch::async, [&] { return RecordedInstalledVersion(sku); });
        // A hang guard, not a time limit under test: a reader still waiting then lets go once a
        // writer comes and goes, and the case fails.
        if (read.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            close(open(file.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "waited on " << file;
        }
        return read.get();
    }

    void ExpectSaidNotRegular() {
        EXPECT_EQ(LogLinesWith("is not a regular file: no installed version is known").size(), 1u);
    }

    fs::path file;
};

TEST_F(InstalledVersionsRecordPosixTest, ALinkIsNotFollowedButReplaced) {
    const fs::path elsewhere = home / "elsewhere.json";
    WriteFile(elsewhere, R"({"drums": "9.0"})");
    fs::create_symlink(elsewhere, file);
    EXPECT_EQ(Recorded("drums"), "");
    ExpectSaidNotRegular();
    EXPECT_TRUE(RecordInstalledVersion("drums", "1.0"));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(Recorded("drums"), "1.0");
    EXPECT_EQ(ReadFile(elsewhere), R"({"drums": "9.0"})");
}

TEST_F(InstalledVersionsRecordPosixTest, AFifoIsNotWaitedOnButReplaced) {
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(Recorded("drums"), "");
    ExpectSaidNotRegular();
    EXPECT_TRUE(RecordInstalledVersion("drums", "1.0"));
    EXPECT_EQ(Recorded("drums"), "1.0");
}

}  // namespace
}  // namespace EngineTests
