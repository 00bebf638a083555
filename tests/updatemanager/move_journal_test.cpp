// What a start makes of the journals of ZIP moves: a live run's is left alone, one whose run
// died is undone, and one that names folders an unpacking never makes is refused and kept.
#include <gtest/gtest.h>

#include "DownloadTestSupport.h"
#include "platform/text/utf8_path.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/Environment.h"
#include "updatemanager/src/install/InstallerRunFolder.h"
#include "updatemanager/src/install/MoveJournal.h"

namespace Velmora::UpdateManager {
namespace {

namespace fs = std::filesystem;
using namespace UpdateManagerTests;

class MoveJournalTest : public testing::Test {
protected:
    void SetUp() override {
        // POSIX finds the local application data here; Windows in the Wine prefix.
        TestSupport::SetEnvironmentVariableForTest("XDG_DATA_HOME", (folder / "data").string());
        fs::create_directories(destination);
        WriteFile(destination / "a.txt", "old a");
        fs::create_directories(staging);
        fs::create_directories(backup);
        WriteFile(staging / "a.txt", "new a");
        WriteFile(staging / "b.txt", "new b");
    }

    // A move stopped halfway: a.txt replaced (the old one kept aside), b.txt still staged.
    std::unique_ptr<MoveJournal> HalfDoneMove() {
        std::unique_ptr<MoveJournal> journal = MoveJournal::Start();
        EXPECT_TRUE(journal);
        if (!journal) return nullptr;
        EXPECT_TRUE(journal->Unpacking(destination, staging, backup));
        EXPECT_TRUE(
            journal->Moving(destination, false, {{"a.txt", false, true}, {"b.txt", false, false}}));
        fs::rename(destination / "a.txt", backup / KeptFileName(0));
        fs::rename(staging / "a.txt", destination / "a.txt");
        return journal;
    }

    std::vector<std::string> Journals() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(*InstallerRunFoldersRoot(), ignored)) {
            const std::string name = Platform::PathToUtf8(entry.path().filename());
            if (name.rfind("move-", 0) == 0) names.push_back(name);
        }
        return names;
    }

    TestSupport::SavedEnvironmentVariable savedDataHome{"XDG_DATA_HOME"};
    CapturedLog log{"install=debug"};
    TempFolder folder;
    const fs::path destination = folder / "Product";
    const fs::path staging = folder / ".Product.unpacking-1";
    const fs::path backup = folder / ".Product.replaced-1";
};

TEST_F(MoveJournalTest, LiveRunIsLeftAloneAndADeadOneIsUndone) {
    std::unique_ptr<MoveJournal> journal = HalfDoneMove();
    ASSERT_TRUE(journal);
    RecoverInterruptedMoves();
    EXPECT_EQ(ReadFile(destination / "a.txt"), "new a");
    EXPECT_TRUE(fs::exists(staging));

    // The run goes without removing its journal, as a killed one would.
    journal->Keep();
    journal.reset();
    RecoverInterruptedMoves();
    EXPECT_EQ(ReadFile(destination / "a.txt"), "old a");
    EXPECT_FALSE(fs::exists(destination / "b.txt"));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(Journals(), std::vector<std::string>());
}

TEST_F(MoveJournalTest, JournalNamingOtherFoldersIsRefusedAndKept) {
    const fs::path victim = folder / "victim";
    fs::create_directories(victim);
    WriteFile(victim / "keep.txt", "mine");
    fs::create_directories(*InstallerRunFoldersRoot());
    WriteFile(*InstallerRunFoldersRoot() / "move-1.journal",
              R"({"state": "done", "destination": ")" + destination.generic_string() +
                  R"(", "staging": ")" + victim.generic_string() + R"(", "backup": ")" +
                  backup.generic_string() + R"("})");
    RecoverInterruptedMoves();
    EXPECT_EQ(ReadFile(victim / "keep.txt"), "mine");
    EXPECT_TRUE(fs::exists(backup));
    EXPECT_EQ(Journals(), std::vector<std::string>{"move-1.journal"});
    fs::remove(*InstallerRunFoldersRoot() / "move-1.journal");
}

}  // namespace
}  // namespace Velmora::UpdateManager
