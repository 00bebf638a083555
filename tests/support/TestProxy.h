#pragma once

#include <Poco/Net/ServerSocket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

struct ProxiedRequest {
    std::string method;  // "GET", "CONNECT", ...
    std::string target;  // as received: an absolute URI, or host:port for CONNECT
    bool credentialsSent = false;
    bool served = false;  // forwarded or tunnelled, not refused
};

// A forwarding proxy on 127.0.0.1 at a free port, listening once constructed. It forwards a
// plain request (absolute URI) to its target and tunnels CONNECT bytes both ways, only to
// 127.0.0.1 and localhost; any other target gets 403. With a user set, a request without
// these basic credentials gets 407 and a Proxy-Authenticate challenge. Each plain request ends
// its connection. At most 32 connections at a time; a request head is read up to 64 KiB.
class TestProxy {
public:
    explicit TestProxy(std::string user = "", std::string password = "");
    // Stops listening, ends the connections still open and waits for their threads.
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT".
    std::string Url() const;
    // Every request head received so far, in order of arrival.
    std::vector<ProxiedRequest> Requests() const;

private:
    void Accept();
    void Serve(Poco::Net::StreamSocket client);
    void Record(const ProxiedRequest& request);

    const std::string user;
    const std::string password;
    Poco::Net::ServerSocket listener;
    std::atomic<bool> stopping{false};
    std::atomic<int> open{0};
    mutable std::mutex mutex;
    std::vector<ProxiedRequest> requests;
    std::vector<std::thread> connections;
    std::thread acceptor;
};

}  // namespace TestSupport
