#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "LogTestSupport.h"

namespace {

// Makes a log whose standard output is writeEnd, writes a warning, an error and an except line,
// and gives what arrived at readEnd; the lines as formatted go to lines. Closes both ends.
std::string ConsoleOutputThrough(int writeEnd, int readEnd, std::vector<std::string>& lines) {
    std::cout.flush();
    const int savedOutput = dup(STDOUT_FILENO);
    dup2(writeEnd, STDOUT_FILENO);
    {
        CapturedLog captured("x=debug");
        WriteLine(3, "x", "careful");
        WriteLine(4, "x", "broken");
        WriteLine(5, "x", "thrown");
        lines = captured.Lines();
    }
    dup2(savedOutput, STDOUT_FILENO);
    close(savedOutput);
    close(writeEnd);
    // A terminal's reading end reports an error instead of the end once the other end is closed.
    std::string output;
    char buffer[4096];
    for (ssize_t count; (count = read(readEnd, buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(count));
    }
    close(readEnd);
    return output;
}

TEST(LogTest, ConsoleLinesCarryColoursByLevelOnlyOnATerminal) {
    termios raw{};
    cfmakeraw(&raw);
    int terminal = -1;
    int terminalDevice = -1;
    ASSERT_EQ(openpty(&terminal, &terminalDevice, nullptr, &raw, nullptr), 0);
    std::vector<std::string> lines;
    const std::string onTerminal = ConsoleOutputThrough(terminalDevice, terminal, lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(onTerminal, "\x1b[1;33m" + lines[0] + "\x1b[0m" + "\x1b[1;31m" + lines[1] +
                              "\x1b[0m" + lines[2] + "\x1b[0m");

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string onPipe = ConsoleOutputThrough(pipeEnds[1], pipeEnds[0], lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(onPipe, lines[0] + lines[1] + lines[2]);
}

}  // namespace
