#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <istream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Velmora::UpdateManager {

// The connection or the head of the answer had not come by the moment it was due.
class HeadTooSlow : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shuts down, at the moment one request must have its answer's head, every socket that request
// uses. Each byte that comes restarts a socket's own time-out, so a peer (a server, a proxy)
// sending one byte now and then would otherwise hold a TLS handshake, a proxy's tunnel or a
// head for ever. Shutting the plain socket down from another thread ends the read under way on
// it, or at the latest the next one. One watch at a time, on a thread of its own; the thread
// that makes the request drives it.
class SocketWatchdog {
public:
    SocketWatchdog() = default;
    ~SocketWatchdog();
    SocketWatchdog(const SocketWatchdog&) = delete;
    SocketWatchdog& operator=(const SocketWatchdog&) = delete;

    // Starts a watch that ends at `due`; no socket is watched yet.
    void Start(std::chrono::steady_clock::time_point due);
    // Ends the watch and forgets its sockets; once it has returned, no shutdown comes any more.
    void Stop();
    // Shuts socket down at the watch's end, at once when that has passed already.
    void Watch(const ::Poco::Net::StreamSocket& socket);
    // A plain socket connected to address, watched from then on. The connection attempt takes
    // no longer than timeout, nor than the time left (at least 1 ms, the sockets' granularity).
    ::Poco::Net::StreamSocket Connect(const ::Poco::Net::SocketAddress& address,
                                      ::Poco::Timespan timeout);
    // Whether this watch shut its sockets down.
    bool Fired();
    // How long this watch was given, in whole milliseconds, for log lines.
    std::int64_t AllowedMilliseconds() const;

private:
    void WatchUntilDue();

    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point due;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<::Poco::Net::StreamSocket> sockets;
    bool over = true;
    bool fired = false;
    std::thread watcher;
};

// Sends request on session and receives the head of the answer, as sendRequest and
// receiveResponse do, but no later than `due`: connecting, the TLS handshake and a proxy's
// tunnel included when the session is not connected yet. The session must hand each socket it
// connects to watchdog (those MakeSession makes do); a kept connection is watched from the
// start. Throws HeadTooSlow when the watchdog shut the connection down (the session must then
// be reset), and what sendRequest and receiveResponse throw otherwise.
std::istream& ExchangeHeadsBy(::Poco::Net::HTTPClientSession& session,
                              ::Poco::Net::HTTPRequest& request,
                              ::Poco::Net::HTTPResponse& response, SocketWatchdog& watchdog,
                              std::chrono::steady_clock::time_point due);

}  // namespace Velmora::UpdateManager
