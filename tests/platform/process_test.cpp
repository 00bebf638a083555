/*
 * Checks RunAndWait and StartDetached by having the test program start itself. In the child, the
 * initializer of childRun finds its variables set, records the words it was given and exits with
 * the requested code before main runs. The parent then compares the exit code or the recorded
 * words, so a test calls ChildExitsWith before it starts the child.
 */
#include "platform/processes/process.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/processes/command_line.h"
#include "platform/text/utf8_path.h"
#include "tests/platform/ProcessTestFixture.h"

namespace {

// The child's side of ProcessTest. The record is renamed into place once complete, so that a
// parent that does not wait never reads half of it.
const bool childRun = [] {
    const std::optional<std::string> exitCode =
        TestSupport::EnvironmentVariableForTest("PROCESS_TEST_CHILD_EXIT");
    // The ordinary test run leaves here. A child that got past this point would run the whole
    // suite and start children of its own.
    if (!exitCode) return false;
    if (const auto record = TestSupport::EnvironmentVariableForTest("PROCESS_TEST_CHILD_RECORD")) {
        const std::filesystem::path finished = std::filesystem::u8path(*record + ".tmp");
        {
            // The inner scope closes the stream, so all the words are written out before the
            // rename.
            std::ofstream out(finished, std::ios::binary);
            for (const std::string& word : Velmora::Platform::ProcessArguments()) {
                out << word << '\n';
            }
        }
        std::filesystem::rename(finished, std::filesystem::u8path(*record));
    }
    std::_Exit(std::atoi(exitCode->c_str()));
}();

}  // namespace

namespace Velmora::Platform {
namespace {

TEST_F(ProcessTest, RunAndWaitReportsTheExitCode) {
    for (const int exitCode : {0, 3}) {
        ChildExitsWith(exitCode);
        EXPECT_EQ(RunAndWait(self, QuotedSelf()), exitCode);
    }
}

TEST_F(ProcessTest, RunAndWaitPassesTheWordsOfTheCommandLine) {
    ChildExitsWith(0, true);
    // The child runs from self, while its first word is whatever the command line says, here
    // "shown name". Outside quotes \" yields a plain quote, so x\"y becomes x"y; the two
    // backslashes before the closing quote become one, giving C:\dir\. The empty pair of quotes
    // still counts as a word.
    ASSERT_EQ(RunAndWait(self, "\"shown name\" /VERYSILENT \"a b\" \"\" x\\\"y \"C:\\dir\\\\\""),
              0);
    const std::vector<std::string> expected = {"shown name", "/VERYSILENT", "a b",
                                               "",           "x\"y",        "C:\\dir\\"};
    EXPECT_EQ(RecordedLines(), expected);
}

TEST_F(ProcessTest, EmptyCommandLineNamesTheExecutable) {
    ChildExitsWith(0, true);
    ASSERT_EQ(RunAndWait(self, ""), 0);
    const std::vector<std::string> expected = {self.u8string()};
    EXPECT_EQ(RecordedLines(), expected);
}

TEST_F(ProcessTest, ProgramsThatCannotStartGiveNothing) {
    const std::filesystem::path notExecutable = folder / "data.txt";
    std::ofstream(notExecutable) << "exit 0\n";
    // A missing file, a file that is not a program, and a folder.
    const std::filesystem::path candidates[] = {folder / "missing", notExecutable, folder};
    for (const auto& candidate : candidates) {
        EXPECT_EQ(RunAndWait(candidate, "x"), std::nullopt) << candidate;
        EXPECT_FALSE(StartDetached(candidate, "x")) << candidate;
    }
}

TEST_F(ProcessTest, ShellCharactersAreNotInterpreted) {
    ChildExitsWith(0, true);
    const std::filesystem::path owned = folder / "owned";
    // A POSIX shell would expand $(...) even within quotes, and cmd could act on & and >. Either
    // would create the file "owned", so its absence shows that no shell took part.
    const std::string commandLine =
        "p \"$(touch " + owned.u8string() + ")\" \"& echo > " + owned.u8string() + "\" ;rm";
    ASSERT_EQ(RunAndWait(self, commandLine), 0);
    EXPECT_FALSE(std::filesystem::exists(owned));
    EXPECT_EQ(RecordedLines(), SplitCommandLine(commandLine));
}

TEST_F(ProcessTest, StartDetachedRunsTheProgramWithoutWaiting) {
    ChildExitsWith(0, true);
    ASSERT_TRUE(StartDetached(self, QuotedSelf() + " \"my arg\" --disable-auto-update"));
    // Nothing here waits for a detached child, so its record is polled for. After 60 seconds the
    // comparison below fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<std::string> expected = {self.u8string(), "my arg", "--disable-auto-update"};
    EXPECT_EQ(RecordedLines(), expected);
}

// A product or installer may live under a user's name in any script. (Starting detached takes
// the same way. Wine cannot start a program at a path of MAX_PATH characters or more at all; the
// long form that takes such a path on Windows is shown by ExtendedLengthPathTest.)
TEST_F(ProcessTest, ProgramsStartFromFoldersNamedInAnyScript) {
    const std::filesystem::path place =
        folder / PathFromUtf8("Zo\u00eb \u5f20\u4e09 \u00d1and\u00fa");
    std::filesystem::create_directories(place);
    const std::filesystem::path copy = place / self.filename();
    std::filesystem::copy_file(self, copy);
    // The path contains spaces, so without quoting, the child's first word would end at the first
    // of them.
    const std::string commandLine = QuoteArgument(PathToUtf8(copy)) + " \u00f1 \u5f20";
    const std::vector<std::string> expected = {PathToUtf8(copy), "\u00f1", "\u5f20"};

    ChildExitsWith(0, true);
    EXPECT_EQ(RunAndWait(copy, commandLine), 0);
    EXPECT_EQ(RecordedLines(), expected);
}

}  // namespace
}  // namespace Velmora::Platform
