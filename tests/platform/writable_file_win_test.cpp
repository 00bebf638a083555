// Files of ours opened for writing on Windows: a program that holds the file or locks a range of
// it, a device name and a read-only file each come back with the system's reason or this
// program's refusal. (A full disk cannot be made here; the POSIX suite shows its reason.)
#include "platform/files/writable_file.h"
#include "platform/system/windows_headers_win.h"
#include "tests/trust/signed_file_test.h"

namespace Velmora::Platform {
namespace {

namespace fs = std::filesystem;
using WritableFileTest = Trust::SignatureTests::CodeSignatureTest;
using Trust::SignatureTests::ReadBytes;
using Trust::SignatureTests::WriteBytes;

TEST_F(WritableFileTest, NamesAHoldingProgramADeviceAndAReadOnlyFile) {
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

    WriteBytes(folder / "read-only", "kept");
    ASSERT_TRUE(SetFileAttributesW((folder / "read-only").c_str(), FILE_ATTRIBUTE_READONLY));
    {
        WritableFile readOnly(folder / "read-only", ExistingContent::discarded);
        EXPECT_FALSE(readOnly.isOpen());
        EXPECT_EQ(readOnly.openError().code, static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    }
    SetFileAttributesW((folder / "read-only").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(folder / "read-only"), "kept");
}

// A write into a range another program has locked fails with the system's reason, which tells a
// file held for a moment.
TEST_F(WritableFileTest, AWriteIntoALockedRangeSaysSo) {
    WriteBytes(folder / "file", "0123456789");
    const HANDLE other =
        CreateFileW((folder / "file").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    ASSERT_TRUE(
        LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 10, 0, &at));
    WritableFile file(folder / "file", ExistingContent::kept);
    ASSERT_TRUE(file.isOpen()) << ErrorText(file.openError());
    const std::optional<SystemError> failure = file.WriteAt(2, "ab", 2);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(IsHeldByAnotherProgram(*failure)) << ErrorText(*failure);
    EXPECT_FALSE(file.WriteAt(10, "tail", 4));
    EXPECT_FALSE(file.Close());
    UnlockFileEx(other, 0, 10, 0, &at);
    CloseHandle(other);
    EXPECT_EQ(ReadBytes(folder / "file"), "0123456789tail");
}

}  // namespace
}  // namespace Velmora::Platform
