// The real updater against resources servers (and proxies) whose answers are too deep, too large
// or too slow: each ends the program with exit code 1, as an unreachable server does, and starts
// nothing.
#include <sys/resource.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/app/Shell.h"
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

// A TLS handshake that never ends, a byte every 0.1 s or every 5 s, from the server itself and
// through a proxy that grants the tunnel at once. Each byte restarts a socket's own time-out;
// the query's deadline still ends the program as an unreachable server does. The runs take the
// whole deadline each, so they run side by side.
TEST_F(BoundedAnswersTest, TrickledTlsHandshakeEndsWithExitCode1AtTheQueryDeadline) {
    struct Case {
        const char* name;
        std::chrono::milliseconds interval;
        bool throughProxy;
    };
    const Case cases[] = {{"direct, 0.1 s a byte", std::chrono::milliseconds(100), false},
                          {"direct, 5 s a byte", std::chrono::seconds(5), false},
                          {"proxy, 0.1 s a byte", std::chrono::milliseconds(100), true},
                          {"proxy, 5 s a byte", std::chrono::seconds(5), true}};
    struct Outcome {
        std::string output;
        std::chrono::steady_clock::duration took{};
    };
    std::vector<Outcome> outcomes(std::size(cases));
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        runs.emplace_back([this, &c = cases[i], &outcome = outcomes[i]] {
            TestSupport::TricklingPeer peer(
                TestSupport::TrickledTlsHandshake(), c.interval,
                c.throughProxy ? "HTTP/1.1 200 Connection established\r\n\r\n" : "");
            const std::string commandLine =
                c.throughProxy
                    ? "https_proxy=" + peer.Url() + " " + CommandLine("https://localhost:9")
                    : CommandLine("https://127.0.0.1:" + std::to_string(peer.port()));
            const auto start = std::chrono::steady_clock::now();
            outcome.output = Shell(commandLine + " 2>&1 >/dev/null; echo \"$?\"");
            outcome.took = std::chrono::steady_clock::now() - start;
        });
    }
    for (std::thread& run : runs) run.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string& output = outcomes[i].output;
        EXPECT_EQ(output.rfind("updater: the resources server could not be reached", 0), 0u)
            << output;
        EXPECT_EQ(output.substr(output.rfind('\n') + 1), "1") << output;
        EXPECT_LT(outcomes[i].took, std::chrono::seconds(35));
    }
    EXPECT_TRUE(NothingStarted());
}

}  // namespace
