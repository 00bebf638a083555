// Links already in the destination, the way a user or an installer makes them on each system: a
// symbolic link on POSIX, a junction on Windows (under Wine, a folder link of the host, which Wine
// shows as a reparse point; the standard library sees a plain folder there).
#include <list>

#include "ZipExtractionTestSupport.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/FolderLink.h"

namespace Velmora::UpdateManager::ZipTests {
namespace {

using TestSupport::FolderLink;

// Each case in a folder of its own under root.
class ZipLinksTest : public ZipExtractionTest {
protected:
    // A fresh destination with an installed file and a folder, and a fresh folder outside it.
    void UseFreshFolders(const std::string& name) {
        fs::create_directory(root / name);
        fs::create_directory(destination = root / name / "dest");
        fs::create_directory(outside = root / name / "outside");
        fs::create_directory(destination / "inside");
        WriteFile(destination / "inside" / "old.txt", "1.0");
        WriteFile(outside / "kept.txt", "kept");
    }

    // Folders the unpacking used beside the destination are gone again.
    std::set<std::string> Neighbours() const { return NamesIn(destination.parent_path()); }
};

TEST_F(ZipLinksTest, NeverUnpacksThroughALinkBelowTheDestination) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link -> target, below the case
        std::string archive;
    };
    // Files that come first in the archive and are placed before the link is met, or after.
    std::vector<StoredEntry> aroundTheLink;
    for (int i = 0; i < 8; ++i) aroundTheLink.push_back({"top" + std::to_string(i), "new"});
    aroundTheLink.push_back({"inside/old.txt", "2.0"});
    aroundTheLink.push_back({"inside/deep/f", "F"});
    const std::vector<Case> cases = {
        {"file below a folder link to outside",
         {{"dest/pre", "outside"}},
         StoredZip({{"pre/f", "F"}})},
        {"new folders below a folder link",
         {{"dest/pre", "outside"}},
         StoredZip({{"pre/sub/g", "G"}})},
        {"folder entry below a folder link",
         {{"dest/pre", "outside"}},
         StoredZip({{"ok", "ok"}, {"pre/newdir/", ""}})},
        {"folder entry at a folder link", {{"dest/pre", "outside"}}, StoredZip({{"pre/", ""}})},
        {"file at a folder link", {{"dest/pre", "outside"}}, StoredZip({{"pre", "F"}})},
        {"folder link that stays inside",
         {{"dest/current", "dest/inside"}},
         StoredZip({{"current/f", "F"}})},
        {"link to a folder link",
         {{"dest/pre", "outside"}, {"dest/hop", "dest/pre"}},
         StoredZip({{"hop/f", "F"}})},
        {"folder link two folders down, among other files",
         {{"dest/inside/deep", "outside"}},
         StoredZip(aroundTheLink)},
        {"compressed archive, sizes before the data",
         {{"dest/bin", "outside"}},
         CompressedZip(true)},
        {"compressed archive, sizes after the data",
         {{"dest/bin", "outside"}},
         CompressedZip(false)},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log{"install=debug"};
        const std::string folderName = "case" + std::to_string(++number);
        UseFreshFolders(folderName);
        std::list<FolderLink> links;
        for (const auto& [link, target] : c.links) {
            links.emplace_back(root / folderName / link, root / folderName / target);
        }
        const Tree before = TreeOf(destination);
        const std::set<std::string> neighbours = Neighbours();
        EXPECT_FALSE(Extract(c.archive));
        EXPECT_EQ(TreeOf(destination), before);
        EXPECT_EQ(TreeOf(outside), (Tree{{"kept.txt", "kept"}}));
        EXPECT_EQ(Neighbours(), neighbours) << "a folder used while unpacking was left behind";
        EXPECT_TRUE(log.HasLineWith("is a link or reparse point, never written through"));
    }
}

TEST_F(ZipLinksTest, UnpacksIntoADestinationReachedThroughALink) {
    UseFreshFolders("linked");
    const fs::path installed = destination;
    const FolderLink link(root / "linked" / "current", installed);
    destination = root / "linked" / "current";
    ASSERT_TRUE(Extract(StoredZip({{"inside/old.txt", "2.0"}, {"bin/new.txt", "new"}})));
    EXPECT_EQ(TreeOf(installed), (Tree{{"inside", "<folder>"},
                                       {"inside/old.txt", "2.0"},
                                       {"bin", "<folder>"},
                                       {"bin/new.txt", "new"}}));
}

}  // namespace
}  // namespace Velmora::UpdateManager::ZipTests
