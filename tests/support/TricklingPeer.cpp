/*
 * Plays a server that sends its answer one byte per interval and then holds the connection open
 * without a word until it is destroyed. One thread accepts, and each client gets a thread that
 * runs Serve. All of them watch the stopping flag between short waits, so the destructor can join
 * them soon after setting it.
 */
#include "tests/support/TricklingPeer.h"

#include <Poco/Exception.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/SocketAddress.h>

#include <algorithm>

namespace TestSupport {

namespace {

constexpr std::size_t maxRequestHead = 64 * 1024;
const Poco::Timespan pollTime(0, 50 * 1000);

}  // namespace

TricklingPeer::TricklingPeer(std::string answer, std::chrono::milliseconds interval,
                             std::optional<std::string> sentAtOnce)
    : answer(std::move(answer)), interval(interval), sentAtOnce(std::move(sentAtOnce)) {
    // A program linked with the network library statically has to start it itself on Windows.
    Poco::Net::initializeNetwork();
    listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
    listener.listen();
    // Started last, since Accept polls the listener, which must be bound and listening by then.
    acceptor = std::thread([this] { Accept(); });
}

TricklingPeer::~TricklingPeer() {
    stopping = true;
    acceptor.join();
    std::vector<std::thread> ending;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The acceptor has ended, so no thread is added after the swap, and the joins run without
        // holding the mutex.
        ending.swap(connections);
    }
    for (std::thread& connection : ending) connection.join();
    listener.close();
}

std::uint16_t TricklingPeer::port() const { return listener.address().port(); }

std::string TricklingPeer::Url() const { return "http://127.0.0.1:" + std::to_string(port()); }

// True once the whole time has passed, false as soon as stopping is seen. It sleeps in slices of
// at most 20 ms: 50 ms becomes about 20, 20 and 10, and a long interval does not delay the
// destructor.
bool TricklingPeer::WaitUnlessStopping(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (!stopping) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - now, std::chrono::milliseconds(20)));
    }
    return false;
}

void TricklingPeer::Accept() {
    while (!stopping) {
        try {
            if (!listener.poll(pollTime, Poco::Net::Socket::SELECT_READ)) continue;
            Poco::Net::StreamSocket client = listener.acceptConnection();
            const std::lock_guard<std::mutex> lock(mutex);
            connections.emplace_back([this, client] { Serve(client); });
        } catch (const Poco::Exception&) {
            return;
        }
    }
}

void TricklingPeer::Serve(Poco::Net::StreamSocket client) {
    try {
        std::string head;
        char byte = 0;
        // With sentAtOnce set, the peer speaks first and reads nothing. Otherwise it reads up to
        // the blank line; a head that reaches the limit is answered all the same.
        while (!sentAtOnce && !stopping && head.size() < maxRequestHead &&
               head.find("\r\n\r\n") == std::string::npos) {
            if (!client.poll(pollTime, Poco::Net::Socket::SELECT_READ)) continue;
            if (client.receiveBytes(&byte, 1) != 1) return;
            head += byte;
        }
        if (sentAtOnce) client.sendBytes(sentAtOnce->data(), static_cast<int>(sentAtOnce->size()));
        for (const char piece : answer) {
            if (!WaitUnlessStopping(interval) || client.sendBytes(&piece, 1) != 1) return;
        }
        // Keeps the socket open after the last byte, so the client sees silence and not an end of
        // stream.
        while (WaitUnlessStopping(interval)) {
        }
    } catch (const Poco::Exception&) {
        // The client went away.
    }
}

std::string TrickledTlsHandshake() {
    // The explicit length keeps the zero byte at the end, where a plain C string would stop after
    // four. The result is 605 bytes.
    return std::string("\x16\x03\x03\x40\x00", 5) + std::string(600, 'x');
}

}  // namespace TestSupport
