#include "updatemanager/src/download/DigestThread.h"

#include <utility>

namespace Velmora::UpdateManager {

namespace {

// Enough to ride out a moment when the hashing core is busy elsewhere; few enough to keep the
// memory small.
constexpr std::size_t maxQueuedBlocks = 8;

}  // namespace

DigestThread::DigestThread(Digest digest)
    : digest(std::move(digest)),
      bytesHashed(this->digest.BytesHashed()),
      worker([this] { Run(); }) {}

DigestThread::~DigestThread() { Stop(); }

void DigestThread::Update(const char* data, std::size_t size) {
    if (size == 0) return;
    std::vector<char> block;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return queued.size() < maxQueuedBlocks; });
        if (!spare.empty()) {
            block = std::move(spare.back());
            spare.pop_back();
        }
    }
    block.assign(data, data + size);
    {
        std::lock_guard<std::mutex> lock(mutex);
        queued.push_back(std::move(block));
    }
    changed.notify_all();
    bytesHashed += static_cast<std::int64_t>(size);
}

std::string DigestThread::Finish() {
    Stop();
    return digest.Finish();
}

void DigestThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable()) worker.join();
}

// Hashes the queued blocks in order; once asked to stop, ends when the queue is empty.
void DigestThread::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        changed.wait(lock, [this] { return !queued.empty() || stopping; });
        if (queued.empty()) return;
        std::vector<char> block = std::move(queued.front());
        queued.pop_front();
        lock.unlock();
        changed.notify_all();
        digest.Update(block.data(), block.size());
        lock.lock();
        spare.push_back(std::move(block));
    }
}

}  // namespace Velmora::UpdateManager
