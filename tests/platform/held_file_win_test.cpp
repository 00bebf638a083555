// Files another program holds: the sharing and lock violations that the platform layer reports,
// so that its callers can wait for the holder to let go.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/file_rename.h"
#include "platform/process.h"
#include "platform/windows_headers_win.h"
#include "tests/platform/code_signature_test.h"
#include "tests/support/Environment.h"

namespace {

// A child role of the test program: started with HELD_FILE_TEST_LOCK naming a file, it locks
// every byte of it, says so by creating "<file>.locked", and keeps the lock until
// "<file>.release" exists. (Wine lets a process read through the locks it holds itself, so the
// lock must come from another one.)
const bool lockingChildRun = [] {
    const auto file = TestSupport::EnvironmentVariableForTest("HELD_FILE_TEST_LOCK");
    if (!file) return false;
    const std::wstring path = std::filesystem::u8path(*file).wstring();
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED whole{};
    if (handle == INVALID_HANDLE_VALUE ||
        !LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        std::_Exit(1);
    }
    CloseHandle(CreateFileW((path + L".locked").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    while (GetFileAttributesW((path + L".release").c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(10);
    std::_Exit(0);
}();

}  // namespace

namespace Velmora::Platform::SignatureTests {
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
        const Platform::SignedFile held(file);
        EXPECT_FALSE(held.verified());
        EXPECT_EQ(held.accessError().code, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(IsHeldByAnotherProgram(held.accessError()));
    }
    {
        // Opened with everything shared, but every byte locked by another program: the open
        // works, reading does not.
        const TestSupport::SavedEnvironmentVariable saved("HELD_FILE_TEST_LOCK");
        TestSupport::SetEnvironmentVariableForTest("HELD_FILE_TEST_LOCK", file.u8string());
        const fs::path self = TestSupport::ThisProgramPath();
        std::optional<int> childExit;
        std::atomic<bool> childEnded{false};
        std::thread child([&] {
            childExit = RunAndWait(self, Quoted(self));
            childEnded = true;
        });
        while (!fs::exists(fs::path(file) += ".locked") && !childEnded) Sleep(10);
        const Platform::SignedFile locked(file);
        WriteBytes(fs::path(file) += ".release", "");
        child.join();
        EXPECT_EQ(childExit, 0);
        EXPECT_FALSE(locked.verified());
        EXPECT_EQ(locked.accessError().code, static_cast<unsigned long>(ERROR_LOCK_VIOLATION));
        EXPECT_TRUE(IsHeldByAnotherProgram(locked.accessError()));
    }
    const Platform::SignedFile released(file);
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
}  // namespace Velmora::Platform::SignatureTests
