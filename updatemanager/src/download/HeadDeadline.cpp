#include "updatemanager/src/download/HeadDeadline.h"

#include <Poco/Exception.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace Velmora::UpdateManager {

namespace {

// Shuts the socket down at the moment given unless it is destroyed first; once its destructor
// has returned, no shutdown can come any more.
class SocketWatchdog {
public:
    SocketWatchdog(::Poco::Net::StreamSocket socket, std::chrono::steady_clock::time_point due)
        : socket(std::move(socket)), due(due), watcher([this] { Watch(); }) {}
    ~SocketWatchdog() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            over = true;
        }
        wake.notify_one();
        watcher.join();
    }
    SocketWatchdog(const SocketWatchdog&) = delete;
    SocketWatchdog& operator=(const SocketWatchdog&) = delete;

    bool Fired() {
        const std::lock_guard<std::mutex> lock(mutex);
        return fired;
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex);
        if (wake.wait_until(lock, due, [this] { return over; })) return;
        try {
            // The plain socket's shutdown, not the TLS layer's: that one would write a closing
            // record on the TLS state the reading thread is using. Once shut down, the read
            // under way ends, or at the latest the next one fails.
            socket.impl()->::Poco::Net::SocketImpl::shutdown();
        } catch (const ::Poco::Exception&) {
            // Already closed: the read is over anyway.
        }
        fired = true;
    }

    ::Poco::Net::StreamSocket socket;
    const std::chrono::steady_clock::time_point due;
    std::mutex mutex;
    std::condition_variable wake;
    bool over = false;
    bool fired = false;
    std::thread watcher;  // last: it starts once the rest is ready
};

}  // namespace

std::istream& ReceiveHeadBy(::Poco::Net::HTTPClientSession& session,
                            ::Poco::Net::HTTPResponse& response,
                            std::chrono::steady_clock::time_point due) {
    const auto allowed =
        std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    SocketWatchdog watchdog(session.socket(), due);
    try {
        std::istream& body = session.receiveResponse(response);
        if (!watchdog.Fired()) return body;
    } catch (const ::Poco::Exception&) {
        if (!watchdog.Fired()) throw;
    }
    throw HeadTooSlow("the head of the answer did not come within " +
                      std::to_string(std::max<std::int64_t>(allowed.count(), 0)) + " ms");
}

}  // namespace Velmora::UpdateManager
