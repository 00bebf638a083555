// What a start makes of the journal of a ZIP move that a killed run left: undone once and only
// once, and never beyond the product's folder and the move's own folders.
#include "MoveJournalTestSupport.h"
#include "tests/support/FolderLink.h"

namespace Velmora::UpdateManager::ZipTests {
namespace {

TEST_F(MoveJournalTest, DeadHalfDoneMoveIsUndoneAndLiveWorkIsLeftAlone) {
    fs::create_directories(root / "move-8");  // died before writing its journal
    {
        const std::unique_ptr<Platform::LockFile> live =
            Platform::LockFile::CreateNew(fs::path(work) += ".lock");
        ASSERT_TRUE(live);
        Sweep();
        EXPECT_EQ(ReadFile(product / "a.txt"), "new a");
        EXPECT_TRUE(fs::exists(work / "journal"));
        EXPECT_FALSE(fs::exists(root / "move-8"));
    }
    Sweep();
    EXPECT_EQ(TreeOf(product), oldTree);
    EXPECT_EQ(TreeOf(documents), documentsTree);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(fs::path(work) += ".lock"));
    EXPECT_TRUE(log.HasLineWith("its files are the ones it had before"));
}

// An undo killed halfway is taken again by the next start: what it put back is found put back,
// never taken for a file whose kept copy is gone.
TEST_F(MoveJournalTest, UndoStoppedHalfwayIsTakenAgainWhole) {
    // The first undo moved the new a.txt back to its staged place and the old one back in.
    fs::rename(product / "a.txt", staging / "a.txt");
    fs::rename(backup / KeptFileName(0), product / "a.txt");
    Sweep();
    EXPECT_EQ(TreeOf(product), oldTree);
    EXPECT_TRUE(log.HasLineWith("its files are the ones it had before"));
    EXPECT_FALSE(log.HasLineWith("gone"));
}

// Each case puts something where the updater's own folder or file would be, or makes the
// journal name what it never names. The journal is set aside, said once, and nothing it names
// is touched: not the product, not the user's documents.
TEST_F(MoveJournalTest, JournalNamingWhatTheUpdaterNeverMakesIsSetAsideOnce) {
    struct Case {
        const char* label;
        std::function<std::unique_ptr<TestSupport::FolderLink>()> prepare;
    };
    const std::vector<Case> cases = {
        {"backup folder is a link to the documents",
         [&] {
             fs::remove_all(backup);
             return std::make_unique<TestSupport::FolderLink>(backup, documents);
         }},
        {"staging folder is a link to the documents",
         [&] {
             fs::remove_all(staging);
             return std::make_unique<TestSupport::FolderLink>(staging, documents);
         }},
        {"another destination",
         [&] {
             Platform::SystemError unresolved;
             WriteJournal(Journal("moving", *Platform::ResolvedPath(documents, unresolved)));
             return nullptr;
         }},
        {"destination reached through a link",
         [&] {
             const fs::path linked = documents.parent_path() / "Linked";
             auto link = std::make_unique<TestSupport::FolderLink>(linked, product);
             WriteJournal(Journal("moving", linked));
             return link;
         }},
        {"entry that climbs out",
         [&] {
             WriteJournal(Journal("moving", product,
                                  R"([{"path": "../Documents/notes.txt", "kind": "new file",
                                       "index": "0"}])"));
             return nullptr;
         }},
        {"not a journal",
         [&] {
             WriteJournal("{\"state\": \"moving\", \"destination\": ");
             return nullptr;
         }},
    };
    Sweep();  // the fixture's own move
    for (std::size_t number = 0; number < cases.size(); ++number) {
        const Case& c = cases[number];
        SCOPED_TRACE(c.label);
        HalfDoneMove(static_cast<int>(number) + 10);
        const std::unique_ptr<TestSupport::FolderLink> link = c.prepare();
        const Tree before = TreeOf(product);
        const std::size_t linesBefore = log.Lines().size();

        Sweep();
        Sweep();
        EXPECT_EQ(TreeOf(product), before);
        EXPECT_EQ(TreeOf(documents), documentsTree);
        EXPECT_FALSE(fs::exists(work / "journal"));
        EXPECT_TRUE(fs::exists(work / "journal.refused"));
        const std::vector<std::string> lines = log.Lines();
        std::size_t said = 0;
        for (std::size_t line = linesBefore; line < lines.size(); ++line) {
            said += lines[line].find("journal.refused") != std::string::npos;
            EXPECT_EQ(lines[line].find("had before"), std::string::npos);
        }
        EXPECT_EQ(said, 1u);
    }
}

// A replaced file whose kept copy is gone cannot be put back: it is said, the rest goes back,
// and the product's folder takes no update until someone looks.
TEST_F(MoveJournalTest, FileThatCannotBePutBackIsReportedAndStopsLaterUpdates) {
    fs::remove(backup / KeptFileName(0));
    Sweep();
    EXPECT_EQ(Files(), (Tree{{"a.txt", "new a"}, {"c.txt", "old c"}, {"keep.txt", "mine"}}));
    EXPECT_TRUE(log.HasLineWith("a.txt\": the copy kept of it is gone"));
    EXPECT_TRUE(log.HasLineWith("1 of the files it replaced cannot be put back"));
    EXPECT_FALSE(log.HasLineWith("had before"));
    EXPECT_TRUE(fs::exists(work / "journal.refused"));

    EXPECT_FALSE(Extract(StoredZip({{"a.txt", "newer a"}})));
    EXPECT_TRUE(log.HasLineWith("an earlier update of it is not finished or undone"));
    EXPECT_EQ(ReadFile(product / "a.txt"), "new a");
}

}  // namespace
}  // namespace Velmora::UpdateManager::ZipTests
