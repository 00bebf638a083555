/*
 * Checks how EventSource registers and calls its listeners, and when CSingleton builds, drops and
 * rebuilds its instance. Recorder keeps what it receives, so that a test can compare it after
 * firing. Counted and FailsOnce count constructor runs in static fields, which outlast the
 * instances and so tell one construction from several. The last test runs in a child process,
 * because it needs a real program exit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/CLog.h"
#include "foundation/CSingleton.h"
#include "foundation/EventSource.h"
#include "foundation/Events.h"
#include "tests/support/Environment.h"

namespace {

using Velmora::UpdateManager::ProductChangedEvent;

struct Recorder : Velmora::IEventListener<ProductChangedEvent> {
    void OnEvent(const ProductChangedEvent& event) override {
        received.push_back(event.productId + "/" + event.productType);
    }
    std::vector<std::string> received;
};

TEST(EventSourceTest, ListenerAddedTwiceIsCalledOnceAndRemovedOnce) {
    Velmora::EventSource<ProductChangedEvent> source;
    Recorder recorder;
    source.Fire({"none", "soft"});
    source.AddListener(&recorder);
    source.AddListener(&recorder);
    // A null listener must be ignored; otherwise the next Fire would call through it.
    source.AddListener(nullptr);
    source.Fire({"SKU1", "soft"});
    EXPECT_EQ(recorder.received, std::vector<std::string>{"SKU1/soft"});
    source.RemoveListener(&recorder);
    // The second removal finds nothing to remove and must do no harm. The size stays 1 because
    // SKU2 is fired with no listener left.
    source.RemoveListener(&recorder);
    source.Fire({"SKU2", "soft"});
    EXPECT_EQ(recorder.received.size(), 1u);
}

TEST(EventSourceTest, ThrowingListenerStopsTheWalk) {
    struct Thrower : Velmora::IEventListener<ProductChangedEvent> {
        void OnEvent(const ProductChangedEvent&) override { throw std::runtime_error("x"); }
    };
    // Listeners are called in pointer order; an array fixes that order.
    struct Pair {
        // Members declared earlier have lower addresses, so thrower is called before after,
        // although it is added second.
        Thrower thrower;
        Recorder after;
    } pair;
    Velmora::EventSource<ProductChangedEvent> source;
    source.AddListener(&pair.after);
    source.AddListener(&pair.thrower);
    EXPECT_THROW(source.Fire({"a", "soft"}), std::runtime_error);
    EXPECT_TRUE(pair.after.received.empty());
}

struct Counted : CSingleton<Counted> {
    Counted() {
        ++constructions;
        // The sleep keeps the first construction running long enough for the other threads to call
        // Instance() meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    inline static std::atomic<int> constructions{0};
};

TEST(CSingletonTest, RacingThreadsGetOneInstance) {
    // Drops any instance left from before, so that the race includes a construction and the count
    // starts at zero.
    Counted::Destroy();
    Counted::constructions = 0;
    std::atomic<bool> go{false};
    std::vector<Counted*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // Each thread writes only its own element, and the joins come before the reads, so
            // seen needs no lock.
            seen[i] = Counted::Instance();
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Counted::constructions, 1);
    for (Counted* instance : seen) EXPECT_EQ(instance, seen[0]);
}

struct FailsOnce : CSingleton<FailsOnce> {
    FailsOnce() {
        // The attempt is counted even when it throws: the first call sees 0 and fails, and later
        // ones see 1 or more.
        if (attempts++ == 0) throw std::runtime_error("first start fails");
    }
    inline static int attempts = 0;
};

TEST(CSingletonTest, DestroyThenInstanceBuildsAFreshOneAndFailuresRetry) {
    EXPECT_THROW(FailsOnce::Instance(), std::runtime_error);
    FailsOnce* first = FailsOnce::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(FailsOnce::Instance(), first);
    FailsOnce::Destroy();
    FailsOnce::Destroy();
    EXPECT_NE(FailsOnce::Instance(), nullptr);
    // Three constructor runs: the one that threw, the one that gave first, and the one after
    // Destroy.
    EXPECT_EQ(FailsOnce::attempts, 3);
}

struct StderrLines : LogListener {
    void OnLogLine(const std::string& line) override { std::fputs(line.c_str(), stderr); }
};

struct LogsWhenEnding : CSingleton<LogsWhenEnding> {
    ~LogsWhenEnding() override { LogError("test", "ending singleton still logs"); }
};

TEST(CSingletonDeathTest, LogOutlivesTheOthersAtExit) {
    // The child re-runs this program from the start, so this singleton is made before the log
    // ever was; plain reverse order would end the log first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is matched against the child's standard error, so the listener copies the
    // log's lines there.
    EXPECT_EXIT(
        {
            TestSupport::SetEnvironmentVariableForTest("UPDATER_LOG", "test=debug");
            CLog::Destroy();
            LogsWhenEnding::Instance();
            CLog::Instance()->SetListener(new StderrLines);  // must outlive static destruction
            std::exit(0);
        },
        testing::ExitedWithCode(0), "ending singleton still logs");
}

}  // namespace
