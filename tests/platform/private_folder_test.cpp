// Private folders, the lock files that mark them as in use, and copies made through a held file:
// what every system shares.
#include "platform/files/private_folder.h"

#include "platform/files/held_file_copy.h"
#include "platform/files/lock_file.h"
#include "tests/trust/signed_file_test.h"

namespace Velmora::Platform {
namespace {

namespace fs = std::filesystem;
using PrivateFolderTest = Trust::SignatureTests::CodeSignatureTest;
using Trust::SignatureTests::ReadBytes;
using Trust::SignatureTests::WriteBytes;

// Whatever stands at the name, it is never taken over, and never changed.
TEST_F(PrivateFolderTest, IsCreatedOnlyWhereNothingStands) {
    ASSERT_FALSE(CreatePrivateFolder(folder / "new"));
    EXPECT_TRUE(fs::is_directory(folder / "new"));
    EXPECT_TRUE(fs::is_empty(folder / "new"));

    WriteBytes(folder / "file", "kept");
    for (const char* name : {"new", "file"}) {
        const std::optional<SystemError> error = CreatePrivateFolder(folder / name);
        ASSERT_TRUE(error) << name;
        EXPECT_TRUE(IsAlreadyExisting(*error)) << name << ": " << ErrorText(*error);
    }
    EXPECT_EQ(ReadBytes(folder / "file"), "kept");

    const std::optional<SystemError> noParent = CreatePrivateFolder(folder / "missing" / "new");
    ASSERT_TRUE(noParent);
    EXPECT_FALSE(IsAlreadyExisting(*noParent));
}

TEST_F(PrivateFolderTest, TreeRemovalTakesEverythingAndAcceptsWhatIsGone) {
    fs::create_directories(folder / "tree" / "a" / "b");
    WriteBytes(folder / "tree" / "a" / "b" / "file", "x");
    WriteBytes(folder / "tree" / "top", "y");
    EXPECT_FALSE(RemoveFolderTree(folder / "tree"));
    EXPECT_FALSE(fs::exists(folder / "tree"));
    EXPECT_FALSE(RemoveFolderTree(folder / "tree"));
}

// A mark is held by one holder at a time and goes with it.
TEST_F(PrivateFolderTest, LockFileIsHeldByOneAndDeletedWhenDropped) {
    const fs::path mark = folder / "run.lock";
    std::unique_ptr<LockFile> held = LockFile::CreateNew(mark);
    ASSERT_TRUE(held);
    EXPECT_TRUE(fs::exists(mark));
    EXPECT_FALSE(LockFile::CreateNew(mark));
    EXPECT_FALSE(LockFile::TakeAbandoned(mark));
    held.reset();
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_FALSE(LockFile::TakeAbandoned(mark));
}

TEST_F(PrivateFolderTest, HeldCopyIsTheWholeVerifiedFileAndVerifiesInTurn) {
    const fs::path original = SignedFile("setup.bin", Trust::SignatureTests::BinaryContent(200000));
    const Trust::SignedFile held(original);
    ASSERT_TRUE(held.verified());
    ASSERT_FALSE(CopyHeldFile(held.file(), folder / "copy.bin"));
    EXPECT_EQ(ReadBytes(folder / "copy.bin"), ReadBytes(original));
    EXPECT_TRUE(Trust::SignedFile(folder / "copy.bin").verified());

    // Never over a file already there.
    WriteBytes(folder / "taken.bin", "kept");
    EXPECT_TRUE(CopyHeldFile(held.file(), folder / "taken.bin"));
    EXPECT_EQ(ReadBytes(folder / "taken.bin"), "kept");
}

}  // namespace
}  // namespace Velmora::Platform
