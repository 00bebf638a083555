// Files of ours opened for writing, what every system shares: content kept or discarded, writes
// at a position, and names that are refused whatever stands behind them.
#include "platform/files/writable_file.h"

#include "tests/support/FolderLink.h"
#include "tests/trust/signed_file_test.h"

namespace Velmora::Platform {
namespace {

namespace fs = std::filesystem;
using WritableFileTest = Trust::SignatureTests::CodeSignatureTest;
using Trust::SignatureTests::ReadBytes;
using Trust::SignatureTests::WriteBytes;

TEST_F(WritableFileTest, WritesAtPositionsIntoAFileKeptOrEmptied) {
    {
        WritableFile created(folder / "file", ExistingContent::kept);
        ASSERT_TRUE(created.isOpen()) << ErrorText(created.openError());
        EXPECT_EQ(created.size(), 0u);
        EXPECT_FALSE(created.WriteAt(0, "0123456789", 10));
        EXPECT_FALSE(created.WriteAt(4, "ab", 2));
        EXPECT_FALSE(created.Close());
    }
    EXPECT_EQ(ReadBytes(folder / "file"), "0123ab6789");
    {
        WritableFile kept(folder / "file", ExistingContent::kept);
        ASSERT_TRUE(kept.isOpen());
        EXPECT_EQ(kept.size(), 10u);
        // Past the end: the gap reads as zero bytes.
        EXPECT_FALSE(kept.WriteAt(12, "z", 1));
    }
    EXPECT_EQ(ReadBytes(folder / "file"), std::string("0123ab6789\0\0z", 13));
    {
        WritableFile emptied(folder / "file", ExistingContent::discarded);
        ASSERT_TRUE(emptied.isOpen());
        EXPECT_EQ(emptied.size(), 0u);
        EXPECT_FALSE(emptied.WriteAt(0, "new", 3));
    }
    EXPECT_EQ(ReadBytes(folder / "file"), "new");
}

// A link is not followed even to a folder, where a file of the same name waits to be replaced.
TEST_F(WritableFileTest, RefusesFoldersLinksAndMissingFoldersAndTouchesNothingBehindThem) {
    fs::create_directory(folder / "target");
    WriteBytes(folder / "target" / "kept", "kept");
    fs::create_directory(folder / "folder");
    const TestSupport::FolderLink link(folder / "link", folder / "target");
    for (const fs::path& name : {folder / "folder", folder / "link", folder / "missing" / "file"}) {
        for (const ExistingContent existing : {ExistingContent::kept, ExistingContent::discarded}) {
            SCOPED_TRACE(name.string());
            WritableFile file(name, existing);
            EXPECT_FALSE(file.isOpen());
            EXPECT_FALSE(file.openError().text.empty());
        }
    }
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_EQ(ReadBytes(folder / "target" / "kept"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "target"), fs::directory_iterator()),
              1);
}

}  // namespace
}  // namespace Velmora::Platform
