/*
 * Checks that CTiming logs its name and elapsed time when it ends, and that CException builds its
 * text from message, file and line. The timing tests keep the timed object in an inner scope,
 * because its line exists only after its destructor has run.
 */
#include <gtest/gtest.h>

#include <thread>

#include "LogTestSupport.h"
#include "foundation/CException.h"
#include "foundation/CTiming.h"

namespace {

TEST(CTimingTest, LogsNameElapsedAndUnitAtItsLevel) {
    CapturedLog captured("timing=debug");
    {
        Velmora::CTiming timing("ProcessProductInfo", 2, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    { Velmora::CTiming timing("Download x.exe", 1, false); }
    const std::vector<std::string> lines = captured.Lines();
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> fields = LineFields(lines[0]);
    EXPECT_EQ(fields[2], "timing         ");
    EXPECT_EQ(fields[3], "notice");
    const std::string prefix = "ProcessProductInfo : ";
    ASSERT_EQ(fields[4].substr(0, prefix.size()), prefix);
    // stoi stops at the space before the unit. The sleep lasts at least 20 ms, so there is a lower
    // bound but no upper one.
    EXPECT_GE(std::stoi(fields[4].substr(prefix.size())), 20);
    EXPECT_EQ(fields[4].substr(fields[4].size() - 4), " ms\n");

    fields = LineFields(lines[1]);
    EXPECT_EQ(fields[3], "info  ");
    EXPECT_EQ(fields[4].rfind("Download x.exe : ", 0), 0u);
    EXPECT_EQ(fields[4].substr(fields[4].size() - 8), " micros\n");
}

TEST(CTimingTest, OtherLevelsWriteNothing) {
    CapturedLog captured("timing=debug");
    // The channel shows level 0 and above, so for all of these but -1 the silence must come from
    // CTiming itself.
    for (int level : {0, 4, 5, 6, -1}) Velmora::CTiming timing("t", level, true);
    EXPECT_TRUE(captured.Lines().empty());
}

TEST(CTimingTest, ElapsedCountsInTheChosenUnit) {
    // Level 0 keeps both objects from logging when they end.
    Velmora::CTiming millis("m", 0, true);
    Velmora::CTiming micros("u", 0, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(millis.Elapsed(), 5);
    // The same 5 ms wait counts as at least 5000 in microseconds.
    EXPECT_GE(micros.Elapsed(), 5000);
    EXPECT_EQ(millis.Unit(), "ms");
    EXPECT_EQ(micros.Unit(), "micros");
}

TEST(CExceptionTest, TextIsMessageThenSourceLocation) {
    const Velmora::CException error("Bad scanner definition", "src/scanner/Scanner.cpp", 180);
    EXPECT_STREQ(error.what(), "Bad scanner definition(src/scanner/Scanner.cpp:180)");
    const Velmora::CException copy = error;
    try {
        // Throwing copies the exception again, and the text must survive each copy.
        throw copy;
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), error.what());
    }
}

}  // namespace
