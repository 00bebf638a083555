/*
 * Bounds one HTTP exchange, up to the answer's head, by a fixed moment. ExchangeHeadsBy opens a
 * watch for the length of the call, and a second thread sleeps until the watch is stopped or due,
 * when it shuts down the sockets registered so far. The mutex guards the socket list and both
 * flags, so a socket registered late is still shut down. The requesting thread then reads the
 * fired flag to tell a missed deadline from an ordinary network error.
 */
#include "updatemanager/src/download/HeadDeadline.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <string>

namespace Velmora::UpdateManager {

namespace {

void ShutDown(::Poco::Net::StreamSocket& socket) {
    try {
        // The plain socket's shutdown, not the TLS layer's: that one would write a closing record
        // on the TLS state the reading thread is using.
        socket.impl()->::Poco::Net::SocketImpl::shutdown();
    } catch (const ::Poco::Exception&) {
        // Already closed: nothing reads from it any more.
    }
}

// Keeps a watch on for as long as it lives.
class WatchScope {
public:
    WatchScope(SocketWatchdog& watchdog, std::chrono::steady_clock::time_point due)
        : watchdog(watchdog) {
        watchdog.Start(due);
    }
    ~WatchScope() { watchdog.Stop(); }
    WatchScope(const WatchScope&) = delete;
    WatchScope& operator=(const WatchScope&) = delete;

private:
    SocketWatchdog& watchdog;
};

}  // namespace

SocketWatchdog::~SocketWatchdog() { Stop(); }

void SocketWatchdog::Start(std::chrono::steady_clock::time_point due) {
    started = std::chrono::steady_clock::now();
    this->due = due;
    over = false;
    fired = false;
    // The flags are reset before the thread starts, or it would see the last watch's end and
    // return at once. A previous watch must have been stopped: assigning over a joinable thread
    // terminates the program.
    watcher = std::thread([this] { WatchUntilDue(); });
}

void SocketWatchdog::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        over = true;
    }
    wake.notify_one();
    if (watcher.joinable()) watcher.join();
    // Needs no lock, since the watcher has been joined.
    sockets.clear();
}

void SocketWatchdog::Watch(const ::Poco::Net::StreamSocket& socket) {
    const std::lock_guard<std::mutex> lock(mutex);
    // The copy shares its underlying socket with the caller's, so shutting it down ends the
    // caller's reads too.
    sockets.push_back(socket);
    if (fired) ShutDown(sockets.back());
}

::Poco::Net::StreamSocket SocketWatchdog::Connect(const ::Poco::Net::SocketAddress& address,
                                                  ::Poco::Timespan timeout) {
    const auto left =
        std::chrono::ceil<std::chrono::microseconds>(due - std::chrono::steady_clock::now());
    // With 0.3 ms left, or the moment already past, the attempt still gets 1000 microseconds.
    const ::Poco::Timespan allowed(std::max<::Poco::Timespan::TimeDiff>(left.count(), 1000));
    ::Poco::Net::StreamSocket socket;
    socket.connect(address, std::min(timeout, allowed));
    Watch(socket);
    return socket;
}

bool SocketWatchdog::Fired() {
    const std::lock_guard<std::mutex> lock(mutex);
    return fired;
}

std::int64_t SocketWatchdog::AllowedMilliseconds() const {
    return std::max<std::int64_t>(
        std::chrono::ceil<std::chrono::milliseconds>(due - started).count(), 0);
}

void SocketWatchdog::WatchUntilDue() {
    std::unique_lock<std::mutex> lock(mutex);
    // True means Stop came first; false means the moment came, and the lock is held again either
    // way.
    if (wake.wait_until(lock, due, [this] { return over; })) return;
    for (::Poco::Net::StreamSocket& socket : sockets) ShutDown(socket);
    fired = true;
}

std::istream& ExchangeHeadsBy(::Poco::Net::HTTPClientSession& session,
                              ::Poco::Net::HTTPRequest& request,
                              ::Poco::Net::HTTPResponse& response, SocketWatchdog& watchdog,
                              std::chrono::steady_clock::time_point due) {
    const WatchScope watch(watchdog, due);
    // A kept connection makes no new socket, so nothing else would register it.
    if (session.connected()) watchdog.Watch(session.socket());
    std::string late = "the connection was not ready";
    try {
        session.sendRequest(request);
        late = "the head of the answer did not come";
        std::istream& body = session.receiveResponse(response);
        // Checked on success too, as a shutdown can look like a plain end of data instead of
        // throwing.
        if (!watchdog.Fired()) return body;
    } catch (const ::Poco::Exception&) {
        if (!watchdog.Fired()) throw;
    }
    throw HeadTooSlow(late + " within " + std::to_string(watchdog.AllowedMilliseconds()) + " ms");
}

}  // namespace Velmora::UpdateManager
