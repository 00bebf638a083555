// The real updater against resources servers (and proxies) whose answers are too deep, too large
// or too slow: each ends the program with exit code 1, as an unreachable server does, and starts
// nothing.
#include <sys/resource.h>

#include <chrono>

#include "tests/app/UpdaterEndToEnd.h"
#include "tests/support/SavedVariable.h"
#include "tests/support/TricklingPeer.h"

namespace {

using namespace UpdaterEndToEnd;

class BoundedAnswersTest : public UpdaterEndToEndTest {
protected:
    const std::string answerPath = "/api/resources/soft/" + sku + "/windows/latest";
};

TEST_F(BoundedAnswersTest, DeepOrHugeAnswerEndsWithExitCode1InBoundedMemory) {
    // A sparse file: far larger than the program may take, at no cost on disk.
    const std::filesystem::path huge = folder / "huge.json";
    WriteFile(huge, "{\"resources\": [], \"pad\": \"");
    std::filesystem::resize_file(huge, std::uintmax_t(600) * 1024 * 1024);
    Behaviour noLength;
    noLength.omitContentLength = true;

    server.Serve(answerPath,
                 "{\"resources\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_EQ(RunUpdater(CommandLine(server.Url(""))), 1) << "deep";
    server.ServeFile(answerPath, huge);
    EXPECT_EQ(RunUpdater(CommandLine(server.Url(""))), 1) << "huge";
    server.ServeFile(answerPath, huge, noLength);
    EXPECT_EQ(RunUpdater(CommandLine(server.Url(""))), 1) << "huge, without a length";

    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "largest child's resident size, in KiB";
    EXPECT_TRUE(NothingStarted());
}

TEST_F(BoundedAnswersTest, TricklingAnswerEndsWithExitCode1AtTheQueryDeadline) {
    Behaviour trickle;
    trickle.trickleInterval = std::chrono::seconds(1);
    server.Serve(answerPath, "{\"resources\": []" + std::string(200, ' ') + "}", trickle);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunUpdater(CommandLine(server.Url(""))), 1);
    // The 30 s deadline ends it, well before the low-speed rule's 60 s would.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(55));
    EXPECT_TRUE(NothingStarted());
}

// A head that never ends, one header line after another, a byte a second: from the server
// itself, then from a proxy asked for a tunnel to it. Each byte restarts a socket's own time-out;
// the query's deadline still ends the program.
TEST_F(BoundedAnswersTest, TricklingHeadOfServerOrProxyEndsWithExitCode1AtTheQueryDeadline) {
    std::string head;
    for (int line = 0; line < 1000; ++line) head += "X-Filler-" + std::to_string(line) + ": x\r\n";
    TestSupport::TricklingPeer trickler("HTTP/1.1 200 OK\r\n" + head, std::chrono::seconds(1));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunUpdater(CommandLine(trickler.Url())), 1) << "server";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(55));

    TestSupport::TricklingPeer proxy("HTTP/1.1 200 Connection established\r\n" + head,
                                     std::chrono::seconds(1));
    const TestSupport::SavedVariable savedProxy("https_proxy");
    setenv("https_proxy", proxy.Url().c_str(), 1);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunUpdater(CommandLine("https://localhost:9")), 1) << "proxy";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(55));
    EXPECT_TRUE(NothingStarted());
}

}  // namespace
