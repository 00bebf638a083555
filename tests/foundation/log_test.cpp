/*
 * Checks the log from its switches to its written lines: which levels a channel shows, how a line
 * is laid out, and what reaches the log file and standard error. Each log test makes a CapturedLog
 * first, which rebuilds the singleton under that test's switches, and then reads the collected
 * lines. Levels run from 0 (debug) to 6 (assert), and a channel shows its own level and those
 * above it. ParseLogLevels is also tested directly, without a log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "LogTestSupport.h"
#include "foundation/LogSettings.h"
#include "platform/processes/thread_id.h"
#include "platform/text/utf8_path.h"

namespace {

TEST(LogTest, BothSwitchesOffWritesNothing) {
    CapturedLog captured(nullptr);
    for (int level = 0; level <= 6; ++level) {
        EXPECT_FALSE(CLog::Instance()->IsEnabled(level, "update_manager"));
        EXPECT_FALSE(CLog::Instance()->Log(level, " text", "web"));
    }
    LogError("install", " failed");
    EXPECT_TRUE(captured.Lines().empty());
    // With logging off, asking about a channel does not record it, unlike in the unconfigured
    // channel test below.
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
    // Six characters of "[LOG] " and six for the padded time.
    EXPECT_EQ(fields[0].size(), 12u) << "time padded to 6";
    EXPECT_LT(std::stol(fields[0].substr(6)), 60000);
    const std::string thread = std::to_string(Velmora::Platform::CurrentThreadId());
    // Thread ids are padded to five characters: 123 becomes "123  ". Longer ids stay whole, and
    // the size check keeps the unsigned subtraction from wrapping around.
    EXPECT_EQ(fields[1], thread + std::string(thread.size() < 5 ? 5 - thread.size() : 0, ' '));
    // Channels are padded to 15 characters; this one has 14, hence the single space.
    EXPECT_EQ(fields[2], "update_manager ");
    EXPECT_EQ(fields[3], "info  ");
    EXPECT_EQ(fields[4], " Initialize UpdateManager\n");
}

TEST(LogTest, LongChannelIsWrittenWhole) {
    CapturedLog captured("a_channel_longer_than_15=debug");
    WriteLine(4, "a_channel_longer_than_15", "x");
    ASSERT_EQ(captured.Lines().size(), 1u);
    // The name has 24 characters, so it gets no padding and is not cut.
    EXPECT_EQ(LineFields(captured.Lines()[0])[2], "a_channel_longer_than_15");
    EXPECT_EQ(LineFields(captured.Lines()[0])[3], "error ");
}

TEST(LogTest, UnconfiguredChannelShowsWarningAndAbove) {
    CapturedLog captured("web=info");
    CLog* log = CLog::Instance();
    // This question alone adds "download" at level 3 to the levels compared next.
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
    // Names are padded to six characters, so "warning", with seven, stands out by one.
    const char* names[] = {"debug ", "info  ", "notice", "warning", "error ", "except", "assert"};
    for (int level = 0; level <= 6; ++level) EXPECT_EQ(LineFields(lines[level])[3], names[level]);
}

TEST(LogTest, AllSetsEveryOtherChannel) {
    CapturedLog captured("all=debug,web=error");
    EXPECT_TRUE(CLog::Instance()->IsEnabled(0, "anything"));
    // A channel's own entry wins over "all": web shows error (4) and above, so warning (3) is
    // hidden.
    EXPECT_FALSE(CLog::Instance()->IsEnabled(3, "web"));
}

// The file's name, as the variable gives it, is UTF-8 whatever the system's code page.
TEST(LogTest, FileSwitchAppendsPlainLines) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        Velmora::Platform::PathFromUtf8("log_test_Zo\u00eb \u5f20\u4e09_" +
                                        std::to_string(TestSupport::CurrentProcessId()) + ".log");
    // The file exists beforehand, so that a log that truncates instead of appending would be
    // noticed.
    std::ofstream(file) << "earlier run\n";
    {
        // Only the file switch is set, so web has no level of its own and shows warning and above:
        // level 1 is dropped and level 4 written. The scope ends the log before the file is read.
        CapturedLog captured(nullptr, Velmora::Platform::PathToUtf8(file).c_str());
        testing::internal::CaptureStdout();
        WriteLine(1, "web", "below warning");
        WriteLine(4, "web", " Error while downloading");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "console stays off";
        ASSERT_EQ(captured.Lines().size(), 1u);
    }
    // Read in a scope of its own: Windows removes no file that is still open.
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(text.substr(0, 12), "earlier run\n");
    // The two spaces before "Error" are the separator's and the message's own first one.
    EXPECT_NE(text.find(" | web             | error  |  Error while downloading\n"),
              std::string::npos)
        << text;
    // The file gets no terminal colour codes, which start with this escape character.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    std::filesystem::remove(file);
}

TEST(LogTest, MalformedSwitchIsReportedOnceAndIgnored) {
    // Capturing starts before the log is rebuilt, so that the complaint about the switch is
    // caught.
    testing::internal::CaptureStderr();
    {
        CapturedLog captured("web:debug");
        // Even the highest level stays off: a malformed switch counts as no switch, not as the
        // default levels.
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
    // "all" does not become a channel; its level goes to otherChannels instead.
    EXPECT_EQ(levels->channels, (std::map<std::string, int>{{"update_manager", 0}, {"web", 1}}));
    EXPECT_EQ(levels->otherChannels, 4);
    // One bad entry refuses the whole list: an empty entry, also from a leading, trailing or
    // doubled comma, a missing name or level, or an unknown level. Level names are case-sensitive,
    // so "Debug" fails.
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
    // Four threads write 200 lines each. A line mixed with another thread's text would fail the
    // comparison of its message below.
    ASSERT_EQ(lines.size(), 800u);
    for (const std::string& line : lines)
        EXPECT_EQ(LineFields(line)[4], std::string(50, 'x') + "\n");
}

}  // namespace
