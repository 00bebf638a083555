#include "platform/processes/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Velmora::Platform {
namespace {

struct SplitCase {
    const char* commandLine;
    std::vector<std::string> words;
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsAsWindowsDoes) {
    EXPECT_EQ(SplitCommandLine(GetParam().commandLine), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    testing::Values(
        SplitCase{"", {}}, SplitCase{"   ", {}}, SplitCase{"prog", {"prog"}},
        SplitCase{"prog a  b\tc ", {"prog", "a", "b", "c"}},
        // The program's path: quotes delimit it, backslashes are plain characters.
        SplitCase{"\"C:\\Program Files\\app.exe\" x", {"C:\\Program Files\\app.exe", "x"}},
        SplitCase{"C:\\dir\\\"odd x", {"C:\\dir\\\"odd", "x"}},
        SplitCase{"\"a b\"c d", {"a b", "c", "d"}}, SplitCase{" a b", {"", "a", "b"}},
        // Arguments with blanks and empty ones.
        SplitCase{"p \"a b\" \"\" c", {"p", "a b", "", "c"}},
        SplitCase{"p a\"b c\"d", {"p", "ab cd"}},
        // Backslashes: literal unless they precede a quote.
        SplitCase{"p a\\\\b \\c", {"p", "a\\\\b", "\\c"}}, SplitCase{"p a\\\"b", {"p", "a\"b"}},
        SplitCase{"p a\\\\\"b c\"", {"p", "a\\b c"}}, SplitCase{"p a\\\\\\\"b", {"p", "a\\\"b"}},
        SplitCase{"p \"C:\\dir\\\\\" next", {"p", "C:\\dir\\", "next"}},
        SplitCase{"p \"C:\\dir\\\" next", {"p", "C:\\dir\" next"}},
        SplitCase{"p trailing\\", {"p", "trailing\\"}},
        // Doubled quotes inside a quoted part give one quote and end the part.
        SplitCase{"p \"a\"\"b\"", {"p", "a\"b"}}, SplitCase{"p \"a\"\"b c\"", {"p", "a\"b", "c"}},
        SplitCase{"p \"\"\"a b\"\"\"", {"p", "\"a", "b\""}}, SplitCase{"p \"\"\"\"", {"p", "\""}},
        SplitCase{"p \"unterminated arg", {"p", "unterminated arg"}}));

TEST(QuoteArgumentTest, SplittingGivesTheArgumentBack) {
    for (const std::string argument :
         {"", "plain", "a b", "a\"b", "C:\\dir\\", "x\\\"y", "\\\\", "\"\"", "tab\tin", "\\\""}) {
        EXPECT_EQ(SplitCommandLine("p " + QuoteArgument(argument)),
                  (std::vector<std::string>{"p", argument}))
            << argument;
    }
}

TEST(ProcessArgumentsTest, StartsWithThisProgram) {
    const std::vector<std::string> arguments = ProcessArguments();
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments[0].find("platform_tests"), std::string::npos);
    // gtest's discovery and runs pass options; each arrives as one word.
    EXPECT_TRUE(std::all_of(arguments.begin(), arguments.end(),
                            [](const std::string& word) { return !word.empty(); }));
}

}  // namespace
}  // namespace Velmora::Platform
