// A folder that cannot be removed for a while, as a scanner holding a file in it for longer than
// the updater waits makes it on Windows; here an immutable one, which only POSIX lets a test make.
#include "MoveJournalTestSupport.h"
#include "platform/processes/process.h"

namespace Velmora::UpdateManager::ZipTests {
namespace {

// Sets or clears the immutable flag; false when this file system or user cannot.
bool SetImmutable(const fs::path& path, bool immutable) {
    return Platform::RunAndWait(
               "/usr/bin/chattr",
               std::string("chattr ") + (immutable ? "+i " : "-i ") + path.string()) == 0;
}

class ImmutableFolder {
public:
    explicit ImmutableFolder(const fs::path& path) : path(path), set(SetImmutable(path, true)) {}
    ~ImmutableFolder() { Release(); }
    void Release() {
        if (set) set = !SetImmutable(path, false);
    }
    const fs::path path;
    bool set;
};

// The undo is done once: while one of its folders stays, the journal says so, an update into
// the product waits, and the start that finally removes the folder undoes nothing again, so
// what the product holds by then is left alone.
TEST_F(MoveJournalTest, UndoIsNeverRepeatedWhileItsFolderStays) {
    Put(staging / "held" / "file", "held");
    ImmutableFolder held(staging / "held");
    if (!held.set) GTEST_SKIP() << "no immutable folders here";
    Sweep();
    EXPECT_EQ(Files(), oldTree);
    EXPECT_TRUE(log.HasLineWith("Cannot remove"));
    EXPECT_TRUE(fs::exists(work / "journal"));

    EXPECT_FALSE(Extract(StoredZip({{"a.txt", "newer a"}})));
    EXPECT_TRUE(log.HasLineWith("an earlier update of it is not finished or undone"));

    // Meanwhile the product was put in its new state some other way.
    const Tree newer = {{"a.txt", "newer a"},
                        {"b.txt", "newer b"},
                        {"c.txt", "newer c"},
                        {"keep.txt", "mine"},
                        {"sub/d.txt", "newer d"}};
    for (const auto& [name, content] : newer) Put(product / name, content);
    held.Release();
    Sweep();
    EXPECT_EQ(Files(), newer);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(work));

    EXPECT_TRUE(Extract(StoredZip({{"a.txt", "newest a"}})));
    EXPECT_EQ(ReadFile(product / "a.txt"), "newest a");
}

}  // namespace
}  // namespace Velmora::UpdateManager::ZipTests
