// Files of ours opened for writing on Windows: a program that holds the file and a device name
// come back as the system's reason and this program's refusal. Wine cannot show a full disk, nor
// a write refused by another program's lock on a range (it does not enforce those locks).
#include "platform/files/writable_file.h"
#include "platform/system/windows_headers_win.h"
#include "tests/trust/signed_file_test.h"

namespace Velmora::Platform {
namespace {

using WritableFileTest = Trust::SignatureTests::CodeSignatureTest;
using Trust::SignatureTests::ReadBytes;
using Trust::SignatureTests::WriteBytes;

TEST_F(WritableFileTest, NamesAHoldingProgramAndRefusesADevice) {
    WriteBytes(folder / "held", "held");
    const HANDLE scanner = CreateFileW((folder / "held").c_str(), GENERIC_READ, 0, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
    {
        WritableFile held(folder / "held", ExistingContent::discarded);
        EXPECT_FALSE(held.isOpen());
        EXPECT_TRUE(IsHeldByAnotherProgram(held.openError())) << ErrorText(held.openError());
    }
    CloseHandle(scanner);
    EXPECT_EQ(ReadBytes(folder / "held"), "held");

    WritableFile device(L"NUL", ExistingContent::discarded);
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(ErrorText(device.openError()), "not a regular file");
}

}  // namespace
}  // namespace Velmora::Platform
