// Files of ours opened for writing on POSIX: what only this system lets a test put at the name
// (a link to a file, a FIFO, a device), and a disk that fills up.
#include <sys/stat.h>

#include <cerrno>

#include "platform/files/writable_file.h"
#include "tests/support/SmallDisk.h"
#include "tests/trust/signed_file_test.h"

namespace Velmora::Platform {
namespace {

namespace fs = std::filesystem;
using WritableFileTest = Trust::SignatureTests::CodeSignatureTest;
using Trust::SignatureTests::ReadBytes;
using Trust::SignatureTests::WriteBytes;

TEST_F(WritableFileTest, RefusesLinksFifosAndDevicesWithoutWaitingOrWritingThrough) {
    WriteBytes(folder / "target", "kept");
    fs::create_symlink(folder / "target", folder / "link");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path name;
        const char* reason;
    };
    const Case cases[] = {
        {folder / "link", "a symbolic link, which is not followed"},
        {folder / "dangling", "a symbolic link, which is not followed"},
        // Opening one for writing would wait for a reader.
        {folder / "fifo", "not a regular file"},
        {"/dev/null", "not a regular file"},
    };
    for (const Case& c : cases) {
        for (const ExistingContent existing : {ExistingContent::kept, ExistingContent::discarded}) {
            SCOPED_TRACE(c.name.string());
            WritableFile file(c.name, existing);
            EXPECT_FALSE(file.isOpen());
            EXPECT_EQ(file.openError().code, 0u);
            EXPECT_EQ(file.openError().text, c.reason);
        }
    }
    EXPECT_EQ(ReadBytes(folder / "target"), "kept");
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

TEST_F(WritableFileTest, AFullDiskIsNamedAsTheReason) {
    TestSupport::OnSmallDisk(folder, "size=64k", [&] {
        WritableFile file(folder / "file", ExistingContent::kept);
        ASSERT_TRUE(file.isOpen()) << ErrorText(file.openError());
        const std::string block(256 * 1024, 'b');
        const std::optional<SystemError> failure = file.WriteAt(0, block.data(), block.size());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, static_cast<unsigned long>(ENOSPC));
        EXPECT_EQ(ErrorText(*failure), "error 28 (No space left on device)");
    });
}

}  // namespace
}  // namespace Velmora::Platform
