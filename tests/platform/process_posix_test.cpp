/*
 * Checks what only POSIX systems show of started programs: the shortened exit code and the session
 * a child belongs to. The test program starts itself, and the initializer of sessionChildRun takes
 * over in the child before main is reached.
 */
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/processes/process.h"
#include "tests/platform/ProcessTestFixture.h"

namespace {

// A second child role: started with PROCESS_TEST_SESSION_RECORD set, the program writes whether
// it leads a session of its own into that file and exits.
const bool sessionChildRun = [] {
    const char* record = std::getenv("PROCESS_TEST_SESSION_RECORD");
    if (record == nullptr) return false;
    const std::string finished = std::string(record) + ".tmp";
    // A process leads its session exactly when the session id equals its own process id.
    std::ofstream(finished) << (getsid(0) == getpid() ? "own-session" : "parent-session") << '\n';
    std::rename(finished.c_str(), record);
    std::_Exit(0);
}();

}  // namespace

namespace Velmora::Platform {
namespace {

TEST_F(ProcessTest, ExitCodesKeepTheirLow8Bits) {
    ChildExitsWith(3010);
    // 3010 is 0xBC2, so the parent sees 0xC2, which is 194.
    EXPECT_EQ(RunAndWait(self, QuotedSelf()), 3010 & 0xFF);
}

TEST_F(ProcessTest, OnlyADetachedProgramHasASessionOfItsOwn) {
    const TestSupport::SavedEnvironmentVariable saved("PROCESS_TEST_SESSION_RECORD");
    TestSupport::SetEnvironmentVariableForTest("PROCESS_TEST_SESSION_RECORD", record.string());
    ASSERT_EQ(RunAndWait(self, QuotedSelf()), 0);
    EXPECT_EQ(RecordedLines(), std::vector<std::string>{"parent-session"});

    // The loop below waits for the file to appear; the first child's record would end it at once.
    std::filesystem::remove(record);
    ASSERT_TRUE(StartDetached(self, QuotedSelf()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(RecordedLines(), std::vector<std::string>{"own-session"});
}

}  // namespace
}  // namespace Velmora::Platform
