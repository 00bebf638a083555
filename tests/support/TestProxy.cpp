/*
 * Accepts loopback connections on one thread and serves each on a thread of its own: read one
 * request head, check the credentials, map the target to a local port, connect, then copy raw
 * bytes until a side closes. Each request whose head could be read is recorded under the mutex
 * before its answer goes out, so a client that has its answer finds the request in Requests().
 * Waits for incoming data are short polls that look at the stopping flag in between, which is how
 * the destructor gets the threads to end.
 */
#include "tests/support/TestProxy.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>

#include <charconv>
#include <optional>
#include <sstream>

namespace TestSupport {

namespace {

using Poco::Net::Socket;
using Poco::Net::StreamSocket;

constexpr std::size_t maxHeadBytes = 64 * 1024;
constexpr int maxConnections = 32;
// How often a waiting connection looks whether the proxy is being destroyed.
const Poco::Timespan stopCheck(0, 50 * 1000);

struct RequestHead {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string extra;  // bytes that came after the head
};

// Names compare without regard to case and the first match wins. An absent header gives nullopt,
// which Serve keeps apart from one that is present but empty.
std::optional<std::string> Header(const RequestHead& head, const std::string& name) {
    for (const auto& [key, value] : head.headers) {
        if (Poco::icompare(key, name) == 0) return value;
    }
    return std::nullopt;
}

// Waits for bytes and appends them; false when the peer closed, the socket failed or the
// proxy is stopping.
bool ReceiveInto(StreamSocket& socket, std::string& into, const std::atomic<bool>& stopping) {
    char buffer[16 * 1024];
    while (!stopping) {
        try {
            // A poll that times out goes back to the loop condition; a plain blocking receive
            // would keep the destructor waiting on an idle client.
            if (!socket.poll(stopCheck, Socket::SELECT_READ)) continue;
            const int count = socket.receiveBytes(buffer, sizeof buffer);
            if (count <= 0) return false;
            into.append(buffer, static_cast<std::size_t>(count));
            return true;
        } catch (const Poco::Exception&) {
            return false;
        }
    }
    return false;
}

bool SendAll(StreamSocket& socket, const std::string& bytes) {
    try {
        // Empty input counts as sent without touching the socket, because Serve passes on the
        // extra bytes even when there are none. A short send counts as a failure.
        return bytes.empty() || socket.sendBytes(bytes.data(), static_cast<int>(bytes.size())) ==
                                    static_cast<int>(bytes.size());
    } catch (const Poco::Exception&) {
        return false;
    }
}

// Collects bytes until the blank line that ends the head, then splits them into request line,
// headers and surplus. Gives nullopt when the client closes early, the head is too long, or the
// method or target is missing.
std::optional<RequestHead> ReadHead(StreamSocket& client, const std::atomic<bool>& stopping) {
    std::string received;
    std::size_t end = std::string::npos;
    while ((end = received.find("\r\n\r\n")) == std::string::npos) {
        // The size is checked before each read, so the buffer may pass the limit by up to one
        // receive buffer (16 KiB).
        if (received.size() > maxHeadBytes || !ReceiveInto(client, received, stopping)) {
            return std::nullopt;
        }
    }
    RequestHead head;
    // A read may run past the head into a body or the first tunnelled bytes. They are kept, since
    // the socket will not deliver them again.
    head.extra = received.substr(end + 4);
    // Taking end + 2 keeps the line break of the last header, so every line ends the same way.
    // getline splits at \n and leaves the \r, which is stripped from the header lines below; in
    // the request line, >> treats it as whitespace.
    std::istringstream lines(received.substr(0, end + 2));
    std::string line;
    std::getline(lines, line);
    std::istringstream requestLine(line);
    requestLine >> head.method >> head.target;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        head.headers.emplace_back(line.substr(0, colon), Poco::trim(line.substr(colon + 1)));
    }
    if (head.method.empty() || head.target.empty()) return std::nullopt;
    return head;
}

// The port of a local target "host:port"; nothing for any other host.
std::optional<std::uint16_t> LocalPort(const std::string& authority) {
    const std::size_t colon = authority.rfind(':');
    // A port is required: "localhost:8080" gives 8080, while plain "localhost" gives nothing, with
    // no default of 80.
    if (colon == std::string::npos) return std::nullopt;
    const std::string host = Poco::toLower(authority.substr(0, colon));
    if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
    unsigned port = 0;
    const char* const end = authority.data() + authority.size();
    const auto [stop, error] = std::from_chars(authority.data() + colon + 1, end, port);
    // The digits must reach the end of the text: "localhost:80x" stops early, "localhost:" has no
    // number, and "localhost:70000" parses but is out of range.
    if (error != std::errc() || stop != end || port == 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// Connects to the IPv4 loopback address even when the target said "localhost", so name resolution
// plays no part.
std::optional<StreamSocket> ConnectLocal(std::uint16_t port) {
    try {
        StreamSocket upstream;
        upstream.connect(Poco::Net::SocketAddress("127.0.0.1", port));
        return upstream;
    } catch (const Poco::Exception&) {
        return std::nullopt;
    }
}

// Each line in extraHeaders must bring its own \r\n. A failed send is ignored, as the connection
// ends after this anyway.
void Answer(StreamSocket& client, const std::string& statusLine,
            const std::string& extraHeaders = "") {
    SendAll(client, "HTTP/1.1 " + statusLine + "\r\n" + extraHeaders +
                        "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

// Copies bytes both ways until either side closes or the proxy stops.
void Relay(StreamSocket& a, StreamSocket& b, const std::atomic<bool>& stopping) {
    char buffer[16 * 1024];
    while (!stopping) {
        // select cuts the lists down to the sockets that are ready, so they have to be filled
        // again on each round.
        Socket::SocketList readable{a, b}, writable, failed;
        try {
            if (Socket::select(readable, writable, failed, stopCheck) == 0) continue;
            for (Socket& ready : readable) {
                // This is another handle to the same connection, not a new one, so comparing it
                // with a tells which side the bytes came from.
                StreamSocket from(ready);
                StreamSocket& to = from == a ? b : a;
                const int count = from.receiveBytes(buffer, sizeof buffer);
                if (count <= 0 ||
                    !SendAll(to, std::string(buffer, static_cast<std::size_t>(count)))) {
                    return;
                }
            }
        } catch (const Poco::Exception&) {
            return;
        }
    }
}

}  // namespace

// The acceptor thread starts in the initializer list and uses the other members at once. It is
// declared last in the class so that they all exist by then; keep it there. Port 0 lets the system
// pick a free port.
TestProxy::TestProxy(std::string user, std::string password)
    : user(std::move(user)),
      password(std::move(password)),
      listener(Poco::Net::SocketAddress("127.0.0.1", 0)),
      acceptor([this] { Accept(); }) {}

TestProxy::~TestProxy() {
    stopping = true;
    // Only the acceptor adds to connections, so once it has ended the vector can be walked without
    // a lock.
    acceptor.join();
    for (std::thread& connection : connections) connection.join();
    listener.close();
}

std::uint16_t TestProxy::port() const { return listener.address().port(); }

std::string TestProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<ProxiedRequest> TestProxy::Requests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

void TestProxy::Record(const ProxiedRequest& request) {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(request);
}

void TestProxy::Accept() {
    while (!stopping) {
        try {
            if (!listener.poll(stopCheck, Socket::SELECT_READ)) continue;
            StreamSocket client = listener.acceptConnection();
            // Only this thread raises the count and the connection threads only lower it, so the
            // limit cannot be passed between this check and the increment.
            if (open >= maxConnections) continue;  // closed as it goes out of scope
            ++open;
            // The lambda holds its own handle to the socket, which keeps the connection open after
            // the local one is gone. Finished threads stay in the vector until the destructor
            // joins them, so open, not the vector's size, tells how many are live.
            connections.emplace_back([this, client] {
                Serve(client);
                --open;
            });
        } catch (const Poco::Exception&) {
            continue;
        }
    }
}

void TestProxy::Serve(StreamSocket client) {
    const std::optional<RequestHead> head = ReadHead(client, stopping);
    // Without a complete head there is nothing to record, and the client gets no answer, just a
    // closed connection.
    if (!head) return;
    ProxiedRequest seen{head->method, head->target, false, false};
    const std::optional<std::string> authorization = Header(*head, "Proxy-Authorization");
    seen.credentialsSent = authorization.has_value();
    // An empty user turns the check off; credentialsSent still tells whether the header came.
    if (!user.empty()) {
        bool allowed = false;
        // The scheme must be spelled exactly "Basic "; its six characters are cut off before
        // decoding. Credentials that cannot be decoded leave allowed false and end in the 407
        // below.
        if (authorization && authorization->rfind("Basic ", 0) == 0) {
            try {
                const Poco::Net::HTTPBasicCredentials sent(authorization->substr(6));
                allowed = sent.getUsername() == user && sent.getPassword() == password;
            } catch (const Poco::Exception&) {
            }
        }
        if (!allowed) {
            Record(seen);
            Answer(client, "407 Proxy Authentication Required",
                   "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n");
            return;
        }
    }

    const bool tunnel = head->method == "CONNECT";
    std::string authority = head->target;
    std::string path;
    if (!tunnel) {
        const std::string scheme = "http://";
        if (Poco::toLower(authority.substr(0, scheme.size())) != scheme) authority.clear();
        // The min matters when the authority was just cleared: substr(7) on an empty string would
        // throw.
        authority = authority.substr(std::min(authority.size(), scheme.size()));
        const std::size_t slash = authority.find('/');
        path = slash == std::string::npos ? "/" : authority.substr(slash);
        authority = authority.substr(0, slash);
    }
    const std::optional<std::uint16_t> port = LocalPort(authority);
    if (!port) {
        Record(seen);
        Answer(client, "403 Forbidden");
        return;
    }
    std::optional<StreamSocket> upstream = ConnectLocal(*port);
    if (!upstream) {
        Record(seen);
        Answer(client, "502 Bad Gateway");
        return;
    }
    // Set once the target has accepted the connection, so it stays true even if sending to either
    // side fails later.
    seen.served = true;
    Record(seen);
    if (tunnel) {
        if (!SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    } else {
        // The target gets the path alone, as an origin server expects, instead of the absolute
        // URI.
        std::string forwarded = head->method + " " + path + " HTTP/1.1\r\n";
        for (const auto& [name, value] : head->headers) {
            // These headers concern only the link between client and proxy. The client's
            // Connection header gives way to "close", so that the target ends the connection after
            // its response and Relay returns.
            const bool hopByHop = Poco::icompare(name, "Proxy-Authorization") == 0 ||
                                  Poco::icompare(name, "Proxy-Connection") == 0 ||
                                  Poco::icompare(name, "Connection") == 0 ||
                                  Poco::icompare(name, "Keep-Alive") == 0;
            if (!hopByHop) forwarded += name + ": " + value + "\r\n";
        }
        if (!SendAll(*upstream, forwarded + "Connection: close\r\n\r\n")) return;
    }
    // Must go before Relay, or bytes read from the socket later would overtake these.
    if (!SendAll(*upstream, head->extra)) return;
    Relay(client, *upstream, stopping);
}

}  // namespace TestSupport
