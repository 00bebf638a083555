#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// A peer on 127.0.0.1 at a free port, listening once constructed, that answers as slowly as a
// peer can without ever going silent: on each connection it reads the request head, then sends
// `answer` one byte at a time, `interval` apart, and afterwards keeps the connection open
// without a word until it is destroyed. It stands for a server or a proxy that trickles its
// answer's head to hold a client. Given `sentAtOnce`, it reads nothing and sends those bytes
// whole first: given an empty one, it stands for a TLS server trickling its handshake (the client
// speaks first there, and need not be heard); given "HTTP/1.1 200 Connection established\r\n\r\n",
// for a proxy that grants every tunnel and then trickles what comes through it.
class TricklingPeer {
public:
    TricklingPeer(std::string answer, std::chrono::milliseconds interval,
                  std::optional<std::string> sentAtOnce = std::nullopt);
    // Stops listening, ends the connections and waits for their threads.
    ~TricklingPeer();
    TricklingPeer(const TricklingPeer&) = delete;
    TricklingPeer& operator=(const TricklingPeer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT".
    std::string Url() const;

private:
    void Accept();
    void Serve(Poco::Net::StreamSocket client);
    // Waits for `time`; false when the peer is being destroyed meanwhile.
    bool WaitUnlessStopping(std::chrono::milliseconds time);

    const std::string answer;
    const std::chrono::milliseconds interval;
    const std::optional<std::string> sentAtOnce;
    Poco::Net::ServerSocket listener;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::thread> connections;
    std::thread acceptor;
};

// The start of a TLS server's handshake that keeps a client reading: a record header announcing
// 16 KiB of handshake, then the first 600 bytes of it, more than any deadline under test lets in.
std::string TrickledTlsHandshake();

}  // namespace TestSupport
