#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace Velmora::UpdateManager {

// Takes `step` for every item, on a few threads at once, and returns when all are taken. Renaming
// and removing many files waits mostly on the file system's journal (and, where freed blocks are
// discarded, on the disk), which takes the steps of several threads in one commit: several
// times quicker than one after the other. `step` must be safe to run on several threads.
template <typename Item>
void ForEachOnThreads(const std::vector<Item>& items,
                      const std::function<void(const Item&)>& step) {
    constexpr std::size_t threadCount = 8;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < items.size(); index = next++) step(items[index]);
    };
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    try {
        for (std::size_t thread = 1; thread < std::min(threadCount, items.size()); ++thread) {
            threads.emplace_back(work);
        }
    } catch (const std::system_error&) {
        // No more threads to be had: those there are take every step all the same.
    }
    work();
    for (std::thread& thread : threads) thread.join();
}

}  // namespace Velmora::UpdateManager
