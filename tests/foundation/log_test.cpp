#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "LogTestSupport.h"
#include "foundation/LogSettings.h"
#include "platform/thread_id.h"

namespace {

void WriteLine(int level, const std::string& channel, const std::string& text) {
    CLog* log = CLog::Instance();
    if (log->IsEnabled(level, channel)) {
        std::ostringstream message;
        message << text;
        log->Write(level, message, channel);
    }
}

TEST(LogTest, BothSwitchesOffWritesNothing) {
    CapturedLog captured(nullptr);
    for (int level = 0; level <= 6; ++level) {
        EXPECT_FALSE(CLog::Instance()->IsEnabled(level, "update_manager"));
        EXPECT_FALSE(CLog::Instance()->Log(level, " text", "web"));
    }
    LogError("install", " failed");
    EXPECT_TRUE(captured.Lines().empty());
    EXPECT_TRUE(CLog::Instance()->ChannelLevels().empty());
}

TEST(LogTest, LineHasTheFixedLayout) {
    CapturedLog captured("update_manager=debug");
    WriteLine(1, "update_manager", " Initialize UpdateManager");
    ASSERT_EQ(captured.Lines().size(), 1u);
    const std::string line = captured.Lines()[0];
    const std::vector<std::string> fields = LineFields(line);
    ASSERT_EQ(fields.size(), 5u) << line;
    EXPECT_EQ(fields[0].substr(0, 6), "[LOG] ");
    EXPECT_EQ(fields[0].size(), 12u) << "time padded to 6";
    EXPECT_LT(std::stol(fields[0].substr(6)), 60000);
    const std::string thread = std::to_string(Velmora::Platform::CurrentThreadId());
    EXPECT_EQ(fields[1], thread + std::string(thread.size() < 5 ? 5 - thread.size() : 0, ' '));
    EXPECT_EQ(fields[2], "update_manager ");
    EXPECT_EQ(fields[3], "info  ");
    EXPECT_EQ(fields[4], " Initialize UpdateManager\n");
}

TEST(LogTest, LongChannelIsWrittenWhole) {
    CapturedLog captured("a_channel_longer_than_15=debug");
    WriteLine(4, "a_channel_longer_than_15", "x");
    ASSERT_EQ(captured.Lines().size(), 1u);
    EXPECT_EQ(LineFields(captured.Lines()[0])[2], "a_channel_longer_than_15");
    EXPECT_EQ(LineFields(captured.Lines()[0])[3], "error ");
}

TEST(LogTest, UnconfiguredChannelShowsWarningAndAbove) {
    CapturedLog captured("web=info");
    CLog* log = CLog::Instance();
    EXPECT_FALSE(log->IsEnabled(1, "download"));
    EXPECT_EQ(log->ChannelLevels(), (std::map<std::string, int>{{"download", 3}, {"web", 1}}));
    for (int level = 0; level <= 6; ++level) {
        EXPECT_EQ(log->IsEnabled(level, "download"), level >= 3) << level;
        EXPECT_EQ(log->IsEnabled(level, "web"), level >= 1) << level;
    }
}

TEST(LogTest, ChannelAtDebugShowsAllSevenLevels) {
    CapturedLog captured("install=debug");
    for (int level = 0; level <= 6; ++level) WriteLine(level, "install", "m");
    const std::vector<std::string> lines = captured.Lines();
    ASSERT_EQ(lines.size(), 7u);
    const char* names[] = {"debug ", "info  ", "notice", "warning", "error ", "except", "assert"};
    for (int level = 0; level <= 6; ++level) EXPECT_EQ(LineFields(lines[level])[3], names[level]);
}

TEST(LogTest, AllSetsEveryOtherChannel) {
    CapturedLog captured("all=debug,web=error");
    EXPECT_TRUE(CLog::Instance()->IsEnabled(0, "anything"));
    EXPECT_FALSE(CLog::Instance()->IsEnabled(3, "web"));
}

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

TEST(LogTest, FileSwitchAppendsPlainLines) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("log_test_" + std::to_string(getpid()) + ".log");
    std::ofstream(file) << "earlier run\n";
    {
        CapturedLog captured(nullptr, file.c_str());
        testing::internal::CaptureStdout();
        WriteLine(1, "web", "below warning");
        WriteLine(4, "web", " Error while downloading");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "console stays off";
        ASSERT_EQ(captured.Lines().size(), 1u);
    }
    std::ifstream in(file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text.substr(0, 12), "earlier run\n");
    EXPECT_NE(text.find(" | web             | error  |  Error while downloading\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    std::filesystem::remove(file);
}

TEST(LogTest, MalformedSwitchIsReportedOnceAndIgnored) {
    testing::internal::CaptureStderr();
    {
        CapturedLog captured("web:debug");
        EXPECT_FALSE(CLog::Instance()->IsEnabled(6, "web"));
        WriteLine(6, "web", "x");
        EXPECT_TRUE(captured.Lines().empty());
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("UPDATER_LOG ignored: \"web:debug\""), std::string::npos) << errors;
    EXPECT_EQ(errors.find("UPDATER_LOG", 1), errors.find("UPDATER_LOG ignored", 1));
}

TEST(LogSettingsTest, ParsesListsAndRefusesMalformedOnes) {
    const auto levels = ParseLogLevels("update_manager=debug,web=info,all=error");
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->channels, (std::map<std::string, int>{{"update_manager", 0}, {"web", 1}}));
    EXPECT_EQ(levels->otherChannels, 4);
    for (const char* bad : {"", ",", "web", "=debug", "web=", "web=loud", "web=debug,",
                            ",web=debug", "web=debug,,x=info", "web=Debug"}) {
        EXPECT_FALSE(ParseLogLevels(bad)) << bad;
    }
}

TEST(LogTest, ThreadsWriteWholeLines) {
    CapturedLog captured("t=debug");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) WriteLine(1, "t", std::string(50, 'x'));
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> lines = captured.Lines();
    ASSERT_EQ(lines.size(), 800u);
    for (const std::string& line : lines)
        EXPECT_EQ(LineFields(line)[4], std::string(50, 'x') + "\n");
}

}  // namespace
