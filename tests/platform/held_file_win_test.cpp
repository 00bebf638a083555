// Files another program holds: the sharing violations that the platform layer reports, so that
// its callers can wait for the holder to let go. A lock on a file's bytes would read as a lock
// violation, which is taken the same way, but Wine does not refuse reads through other
// programs' locks: only the system's code for it is checked here.
#include "platform/files/file_rename.h"
#include "platform/system/windows_headers_win.h"
#include "tests/trust/signed_file_test.h"

namespace Velmora::Trust::SignatureTests {

using namespace Velmora::Platform;
namespace {

// An open handle of the test standing for the other program; closed when it goes.
class Holder {
public:
    Holder(const fs::path& file, DWORD access, DWORD sharing)
        : handle(CreateFileW(file.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Holder() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    HANDLE handle;
};

TEST_F(CodeSignatureTest, AFileHeldByAnotherProgramSaysSoAndVerifiesOnceReleased) {
    const fs::path file = SignedFile("setup.bin", BinaryContent(1000));
    {
        // As a scanner holds a new file: open, sharing nothing.
        const Holder holder(file, GENERIC_READ, 0);
        ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);
        const Trust::SignedFile held(file);
        EXPECT_FALSE(held.verified());
        EXPECT_EQ(held.accessError().code, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(IsHeldByAnotherProgram(held.accessError()));
    }
    const Trust::SignedFile released(file);
    EXPECT_TRUE(released.verified());
    EXPECT_EQ(released.accessError().code, 0u);
}

// Putting a file aside, as an update does before it moves the new one in.
TEST_F(CodeSignatureTest, RenamingAHeldFileSaysSoAndWorksOnceReleased) {
    const fs::path installed = folder / "installed.dll";
    const fs::path aside = folder / "aside.dll";
    WriteBytes(installed, "old");
    WriteBytes(aside, "to be replaced");
    {
        // As a program still running holds its files: without sharing their deletion.
        const Holder holder(installed, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);
        const std::optional<SystemError> failure = RenameFile(installed, aside);
        ASSERT_TRUE(failure);
        EXPECT_TRUE(IsHeldByAnotherProgram(*failure)) << failure->code << " " << failure->text;
        EXPECT_EQ(ReadBytes(installed), "old");
    }
    EXPECT_EQ(RenameFile(installed, aside), std::nullopt);
    EXPECT_EQ(ReadBytes(aside), "old");
    EXPECT_FALSE(fs::exists(installed));
}

// The C++ library reports the system's code for a held file, and names it wrongly ("Broken
// pipe" for 32): the platform's text is the system's own.
TEST_F(CodeSignatureTest, TheLibrarysErrorForAHeldFileIsNamedAsTheSystemNamesIt) {
    const fs::path installed = folder / "installed.dll";
    WriteBytes(installed, "old");
    const Holder holder(installed, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);
    std::error_code error;
    fs::remove(installed, error);
    ASSERT_TRUE(error);
    const SystemError described = DescribeErrorCode(error);
    EXPECT_TRUE(IsHeldByAnotherProgram(described)) << error.value() << " " << error.message();
    EXPECT_EQ(ErrorText(error), ErrorText(DescribeSystemError(described.code)));
}

TEST(SystemErrorTest, OnlySharingAndLockViolationsMeanHeldAndOnlyCancelledMeansDeclined) {
    for (const DWORD code : {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED,
                             ERROR_FILE_NOT_FOUND, ERROR_CANCELLED}) {
        const SystemError error = DescribeSystemError(code);
        EXPECT_EQ(error.code, code);
        EXPECT_FALSE(error.text.empty()) << code;
        EXPECT_NE(error.text.back(), '\n') << code;
        EXPECT_EQ(IsHeldByAnotherProgram(error),
                  code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
            << code;
        EXPECT_EQ(IsDeclinedByUser(error), code == ERROR_CANCELLED) << code;
    }
}

}  // namespace
}  // namespace Velmora::Trust::SignatureTests
