/*
 * Starts this very test program again as a child to check how processes are launched on Windows:
 * the exit code that comes back, the quoting of arguments, the handles a child receives and the
 * files that may be started. What the child does is decided by its environment, so a test prepares
 * that before the start. For the handle test the initializer of a global does the child's whole
 * work and ends the process before main is reached.
 */
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/desktop/terminal.h"
#include "platform/processes/command_line.h"
#include "platform/processes/process.h"
#include "platform/system/windows_headers_win.h"
#include "tests/platform/ProcessTestFixture.h"

namespace {

// A second child role: started with PROCESS_TEST_CHILD_SIGNAL naming a handle of its parent, the
// program signals it in case it was inherited after all, writes to its standard output whether
// that is a terminal, and exits.
const bool signalChildRun = [] {
    // Evaluated while the globals are initialised. Without the variable it gives false and the
    // program goes on to its tests as usual.
    const auto handle = TestSupport::EnvironmentVariableForTest("PROCESS_TEST_CHILD_SIGNAL");
    if (!handle) return false;
    // The handle travels as decimal text. An inherited handle has the same value in the child as
    // in the parent, so the number would reach the parent's event. The result is ignored: the
    // parent reads the outcome from the event itself.
    SetEvent(reinterpret_cast<HANDLE>(std::strtoull(handle->c_str(), nullptr, 10)));
    const std::string line =
        std::string("terminal=") + (Velmora::Platform::StandardOutputIsTerminal() ? "yes" : "no");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    // Ends at once, without destructors or exit handlers. Nothing is lost by that, since WriteFile
    // has bypassed the buffers of the C and C++ streams.
    std::_Exit(0);
}();

}  // namespace

namespace Velmora::Platform {
namespace {

TEST_F(ProcessTest, ExitCodesKeepAll32Bits) {
    // Both codes are too large for 8 bits: 3010 would come back as 194. The second is too large
    // for 16 bits as well: 1234567 would come back as 54919.
    for (const int exitCode : {3010, 1234567}) {
        ChildExitsWith(exitCode);
        EXPECT_EQ(RunAndWait(self, QuotedSelf()), exitCode);
    }
}

// One child run for the whole table: the system's own splitter (CommandLineToArgvW, through
// ProcessArguments) must hand each quoted argument back unchanged and split the raw tail as
// SplitCommandLine does.
TEST_F(ProcessTest, ArgumentsSurviveTheSystemsSplitter) {
    // Backslashes are special to the splitter only where they run up to a quote, hence the cases
    // with backslashes at the end, before a quote and far from one. The empty argument would
    // vanish if it were not quoted.
    const std::vector<std::string> arguments = {"plain",
                                                "two words",
                                                "",
                                                "quote\"inside",
                                                "\"quoted\"",
                                                "trailing\\",
                                                "two\\\\",
                                                "C:\\Program Files\\",
                                                "back\\\\\"slash",
                                                "tab\there",
                                                "  blanks  ",
                                                "\\\\server\\share",
                                                "M\u00fcller \u2713 \u65e5\u672c \U0001F600"};
    std::string commandLine = QuotedSelf();
    for (const std::string& argument : arguments) commandLine += " " + QuoteArgument(argument);
    // As the splitter sees it, the tail is a\\\"b, then "c d"e, then f\\"g h" and last \\\. That
    // gives four arguments: a\"b, c de, f\g h and \\\. Three backslashes before a quote leave one
    // and a literal quote, two leave one and open a quoted part, and those with no quote after
    // them stay as they are.
    const std::string rawTail = " a\\\\\\\"b \"c d\"e f\\\\\"g h\" \\\\\\";
    commandLine += rawTail;

    ChildExitsWith(0, true);
    ASSERT_EQ(RunAndWait(self, commandLine), 0);
    const std::vector<std::string> recorded = RecordedLines();
    // The first line is the program's own name, so there must be at least one line more than
    // arguments. With fewer, the iterators below would run past the end.
    ASSERT_GT(recorded.size(), arguments.size());
    EXPECT_EQ(
        std::vector<std::string>(recorded.begin() + 1, recorded.begin() + 1 + arguments.size()),
        arguments);
    // This comparison takes in the program name and the raw tail too.
    EXPECT_EQ(recorded, SplitCommandLine(commandLine));
}

TEST_F(ProcessTest, TheChildGetsTheStandardHandlesAndNoOthers) {
    // The event is inheritable on purpose: a child started with plain handle inheritance would get
    // it. It is manual-reset and starts unsignalled, so a signal from the child would still be
    // there once the child has ended.
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    const HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const TestSupport::SavedEnvironmentVariable saved("PROCESS_TEST_CHILD_SIGNAL");
    TestSupport::SetEnvironmentVariableForTest(
        "PROCESS_TEST_CHILD_SIGNAL", std::to_string(reinterpret_cast<std::uintptr_t>(event)));

    const std::filesystem::path output = folder / "output.txt";
    // The file's handle is not marked inheritable, yet the child has to receive it as its standard
    // output.
    const HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const HANDLE ownOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    // The standard handle belongs to the whole process, so it is exchanged just for the run. It is
    // put back before the file is closed, or it would name a closed handle.
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    const std::optional<int> exitCode = RunAndWait(self, QuotedSelf());
    SetStdHandle(STD_OUTPUT_HANDLE, ownOutput);
    CloseHandle(file);

    EXPECT_EQ(exitCode, 0);
    // A wait of zero only polls. The child has already ended, so a timeout means that it never set
    // the event.
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the child signalled an event it should never have had";
    CloseHandle(event);
    std::ifstream in(output, std::ios::binary);
    // The text shows two things: the child could write to the handle it was given, and it did not
    // take a file for a terminal.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "terminal=no");
}

// A verified file is started by its name while the signature check holds it open, sharing
// reading only: the system can still start it, and nothing can take its place meanwhile.
TEST_F(ProcessTest, AProgramHeldAsTheSignatureCheckHoldsItStartsAndStaysInPlace) {
    const std::filesystem::path copy = folder / "installer.exe";
    const std::filesystem::path other = folder / "other.exe";
    // Copies are used because the test tries to replace and delete the file. Both lie in one
    // folder, so the move below is a plain rename within a volume.
    std::filesystem::copy_file(self, copy);
    std::filesystem::copy_file(self, other);
    const HANDLE held = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    ChildExitsWith(4);
    // The child's code is 4 rather than 0, so the result can only match if the copy really ran
    // with these instructions.
    EXPECT_EQ(RunAndWait(copy, "\"" + copy.u8string() + "\""), 4);
    EXPECT_FALSE(MoveFileExW(other.c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileW(copy.c_str()));
    // This open shares reading, which the held handle needs. A refusal therefore comes from the
    // held handle, which does not share writing.
    const HANDLE writer =
        CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    CloseHandle(held);
}

TEST_F(ProcessTest, BatchFilesAreNotHandedToTheCommandInterpreter) {
    // Windows drops dots and blanks at the end of a file name, so the third name also reaches
    // setup.bat, although its text does not end in .bat.
    for (const char* name : {"install.bat", "INSTALL.CMD", "setup.bat. "}) {
        const std::filesystem::path script = folder / name;
        // If a script did run, 7 would come back instead of no value.
        std::ofstream(script) << "exit /b 7\r\n";
        EXPECT_EQ(RunAndWait(script, "\"" + script.u8string() + "\""), std::nullopt) << name;
        EXPECT_FALSE(StartDetached(script, "\"" + script.u8string() + "\"")) << name;
    }
}

}  // namespace
}  // namespace Velmora::Platform
