#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "updatemanager/src/download/Digest.h"

namespace Velmora::UpdateManager {

// Feeds a digest on a thread of its own, so that hashing a transfer's bytes runs on one core
// while the next bytes are received and written on the other. Update and Finish belong to one
// thread; the bytes queued at a time are bounded.
class DigestThread {
public:
    // Goes on from what digest has been fed so far.
    explicit DigestThread(Digest digest);
    ~DigestThread();
    DigestThread(const DigestThread&) = delete;
    DigestThread& operator=(const DigestThread&) = delete;

    // Copies the bytes into the queue; waits while it is full.
    void Update(const char* data, std::size_t size);
    // Waits for the queued bytes to be hashed; as Digest::Finish.
    std::string Finish();
    std::int64_t BytesHashed() const { return bytesHashed; }

private:
    void Run();
    void Stop();

    Digest digest;
    std::int64_t bytesHashed = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<char>> queued;
    std::vector<std::vector<char>> spare;
    bool stopping = false;
    std::thread worker;
};

}  // namespace Velmora::UpdateManager
