#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/command_line.h"

// The test program doubles as the child: started with PROCESS_TEST_CHILD_EXIT set, it records
// its arguments and session in PROCESS_TEST_CHILD_RECORD (when given) and exits with that code
// before any test runs.
namespace {

const bool childRun = [] {
    const char* exitCode = std::getenv("PROCESS_TEST_CHILD_EXIT");
    if (exitCode == nullptr) return false;
    if (const char* record = std::getenv("PROCESS_TEST_CHILD_RECORD")) {
        const std::string finished = std::string(record) + ".tmp";
        {
            std::ofstream out(finished);
            out << (getsid(0) == getpid() ? "own-session" : "parent-session") << '\n';
            for (const std::string& word : Velmora::Platform::ProcessArguments()) {
                out << word << '\n';
            }
        }
        std::rename(finished.c_str(), record);
    }
    std::_Exit(std::atoi(exitCode));
}();

}  // namespace

namespace Velmora::Platform {
namespace {

class ProcessTest : public testing::Test {
protected:
    void SetUp() override {
        self = std::filesystem::read_symlink("/proc/self/exe");
        folder =
            std::filesystem::temp_directory_path() / ("process_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        record = folder / "record.txt";
    }
    void TearDown() override {
        unsetenv("PROCESS_TEST_CHILD_EXIT");
        unsetenv("PROCESS_TEST_CHILD_RECORD");
        std::filesystem::remove_all(folder);
    }

    void ChildExitsWith(int code, bool recordArguments = false) {
        setenv("PROCESS_TEST_CHILD_EXIT", std::to_string(code).c_str(), 1);
        if (recordArguments) setenv("PROCESS_TEST_CHILD_RECORD", record.c_str(), 1);
    }

    std::vector<std::string> RecordedLines() const {
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::filesystem::path self;
    std::filesystem::path folder;
    std::filesystem::path record;
};

TEST_F(ProcessTest, RunAndWaitReportsTheExitCode) {
    // POSIX keeps the low 8 bits of an exit code: 3010 arrives as 194.
    const std::pair<int, int> codes[] = {{0, 0}, {3, 3}, {3010, 3010 & 0xFF}};
    for (const auto& [exitCode, reported] : codes) {
        ChildExitsWith(exitCode);
        EXPECT_EQ(RunAndWait(self, "\"" + self.string() + "\""), reported) << exitCode;
    }
}

TEST_F(ProcessTest, RunAndWaitPassesTheWordsOfTheCommandLine) {
    ChildExitsWith(0, true);
    ASSERT_EQ(RunAndWait(self, "\"shown name\" /VERYSILENT \"a b\" \"\" x\\\"y \"C:\\dir\\\\\""),
              0);
    const std::vector<std::string> expected = {
        "parent-session", "shown name", "/VERYSILENT", "a b", "", "x\"y", "C:\\dir\\"};
    EXPECT_EQ(RecordedLines(), expected);
}

TEST_F(ProcessTest, EmptyCommandLineNamesTheExecutable) {
    ChildExitsWith(0, true);
    ASSERT_EQ(RunAndWait(self, ""), 0);
    const std::vector<std::string> expected = {"parent-session", self.string()};
    EXPECT_EQ(RecordedLines(), expected);
}

TEST_F(ProcessTest, ProgramsThatCannotStartGiveNothing) {
    const std::filesystem::path notExecutable = folder / "data.txt";
    std::ofstream(notExecutable) << "exit 0\n";
    const std::filesystem::path candidates[] = {folder / "missing", notExecutable, folder};
    for (const auto& candidate : candidates) {
        EXPECT_EQ(RunAndWait(candidate, "x"), std::nullopt) << candidate;
        EXPECT_FALSE(StartDetached(candidate, "x")) << candidate;
    }
}

TEST_F(ProcessTest, ShellCharactersAreNotInterpreted) {
    ChildExitsWith(0, true);
    ASSERT_EQ(RunAndWait(self, "p \"$(touch " + (folder / "owned").string() + ")\" ;rm"), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "owned"));
    EXPECT_EQ(RecordedLines().at(2), "$(touch " + (folder / "owned").string() + ")");
}

TEST_F(ProcessTest, StartDetachedRunsTheProgramInItsOwnSession) {
    ChildExitsWith(0, true);
    ASSERT_TRUE(StartDetached(self, "\"" + self.string() + "\" \"my arg\" --disable-auto-update"));
    // The child renames its record into place when it is complete.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<std::string> expected = {"own-session", self.string(), "my arg",
                                               "--disable-auto-update"};
    EXPECT_EQ(RecordedLines(), expected);
}

}  // namespace
}  // namespace Velmora::Platform
