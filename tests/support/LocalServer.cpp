#include "tests/support/LocalServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace TestSupport {

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

// What one path serves.
struct Route {
    std::string body;            // served when file is empty
    std::filesystem::path file;  // streamed from disk at each request
    Behaviour behaviour;
};

// The routes, the recorded requests and the stop signal, shared with the connection threads.
class ServerState {
public:
    void Add(const std::string& path, Route route) {
        auto shared = std::make_shared<const Route>(std::move(route));
        std::lock_guard<std::mutex> lock(mutex);
        routes[path] = std::move(shared);
    }

    // Matches the target's path as received, then percent-decoded.
    std::shared_ptr<const Route> Find(const std::string& target) const {
        const std::string path = target.substr(0, target.find('?'));
        std::string decoded;
        try {
            Poco::URI::decode(path, decoded);
        } catch (const Poco::SyntaxException&) {
            decoded = path;
        }
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& candidate : {path, decoded}) {
            const auto found = routes.find(candidate);
            if (found != routes.end()) return found->second;
        }
        return nullptr;
    }

    void Record(const HTTPServerRequest& request) {
        RecordedRequest recorded{request.getMethod(), request.getURI(), {}};
        for (const auto& [name, value] : request) recorded.headers[Poco::toLower(name)] = value;
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(std::move(recorded));
    }

    std::vector<RecordedRequest> Requests() const {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    // Returns false when the wait ended because the server is going away.
    bool WaitUnlessStopping(std::chrono::milliseconds duration) {
        std::unique_lock<std::mutex> lock(mutex);
        stopSignal.wait_for(lock, duration, [this] { return stopping || waitsEnded; });
        return !stopping;
    }

    void EndWaits() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            waitsEnded = true;
        }
        stopSignal.notify_all();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        stopSignal.notify_all();
    }

private:
    mutable std::mutex mutex;
    std::condition_variable stopSignal;
    bool stopping = false;
    bool waitsEnded = false;
    std::map<std::string, std::shared_ptr<const Route>> routes;
    std::vector<RecordedRequest> requests;
};

namespace {

constexpr std::uint64_t kChunkSize = 64 * 1024;

struct ByteRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;
};

// Only the single ranges a download client asks for; other forms are ignored like a server
// that does not know them would.
std::optional<ByteRange> ParseRange(const std::string& value) {
    const std::string unit = "bytes=";
    if (value.compare(0, unit.size(), unit) != 0) return std::nullopt;
    const char* const end = value.data() + value.size();
    ByteRange range;
    const auto [dash, firstError] = std::from_chars(value.data() + unit.size(), end, range.first);
    if (firstError != std::errc() || dash == end || *dash != '-') return std::nullopt;
    if (dash + 1 == end) return range;
    std::uint64_t last = 0;
    const auto [rest, lastError] = std::from_chars(dash + 1, end, last);
    if (lastError != std::errc() || rest != end || last < range.first) return std::nullopt;
    range.last = last;
    return range;
}

// The size is taken when the request comes, so a test may change a file between requests.
struct Content {
    std::unique_ptr<std::istream> stream;
    std::uint64_t size = 0;
};

std::optional<Content> OpenContent(const Route& route) {
    if (route.file.empty()) {
        return Content{std::make_unique<std::istringstream>(route.body), route.body.size()};
    }
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(route.file, error);
    auto stream = std::make_unique<std::ifstream>(route.file, std::ios::binary);
    if (error || !*stream) return std::nullopt;
    return Content{std::move(stream), size};
}

bool HasCredentials(const HTTPServerRequest& request, const Behaviour& behaviour) {
    if (behaviour.user.empty()) return true;
    if (!request.hasCredentials()) return false;
    try {
        const Poco::Net::HTTPBasicCredentials credentials(request);
        return credentials.getUsername() == behaviour.user &&
               credentials.getPassword() == behaviour.password;
    } catch (const Poco::Exception&) {  // another scheme, or not decodable
        return false;
    }
}

class RouteHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RouteHandler(ServerState& state) : state(state) {}

    void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
        state.Record(request);
        withBody = request.getMethod() != HTTPRequest::HTTP_HEAD;
        const std::shared_ptr<const Route> route = state.Find(request.getURI());
        if (!route) return SendText(response, HTTPResponse::HTTP_NOT_FOUND, {});
        const Behaviour& behaviour = route->behaviour;
        if (!HasCredentials(request, behaviour)) {
            response.set("WWW-Authenticate", "Basic realm=\"test\"");
            return SendText(response, HTTPResponse::HTTP_UNAUTHORIZED, behaviour);
        }
        if (behaviour.status != 0) {
            return SendText(response, static_cast<HTTPResponse::HTTPStatus>(behaviour.status),
                            behaviour);
        }
        std::optional<Content> content = OpenContent(*route);
        if (!content) return SendText(response, HTTPResponse::HTTP_NOT_FOUND, behaviour);
        SendContent(request, response, *content, behaviour);
    }

private:
    // Content-Disposition and the extra headers go last so that a test can replace any header.
    static std::ostream& SendHead(HTTPServerResponse& response, const Behaviour& behaviour) {
        if (!behaviour.contentDisposition.empty()) {
            response.set("Content-Disposition", behaviour.contentDisposition);
        }
        for (const auto& [name, value] : behaviour.headers) response.set(name, value);
        return response.send();
    }

    void SendText(HTTPServerResponse& response, HTTPResponse::HTTPStatus status,
                  const Behaviour& behaviour) {
        response.setStatusAndReason(status);
        const std::string text = std::to_string(status) + " " + response.getReason() + "\n";
        response.setContentType("text/plain");
        response.setContentLength64(text.size());
        std::ostream& out = SendHead(response, behaviour);
        if (withBody) out << text;
    }

    void SendContent(const HTTPServerRequest& request, HTTPServerResponse& response,
                     Content& content, const Behaviour& behaviour) {
        // A condition on another version of the file asks for all of it.
        const auto validator = [&](const std::string& name) {
            const auto found = behaviour.headers.find(name);
            return found == behaviour.headers.end() ? std::string() : found->second;
        };
        const std::string condition = request.get("If-Range", "");
        const bool sameVersion = condition.empty() || behaviour.ignoreIfRange ||
                                 condition == validator("ETag") ||
                                 condition == validator("Last-Modified");
        const std::optional<ByteRange> range = behaviour.ignoreRange || !sameVersion
                                                   ? std::nullopt
                                                   : ParseRange(request.get("Range", ""));
        const std::string size = std::to_string(content.size);
        if (range && range->first >= content.size) {
            response.setStatusAndReason(HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
            response.set("Content-Range", "bytes */" + size);
            response.setContentLength64(0);
            SendHead(response, behaviour);
            return;
        }
        std::uint64_t first = 0;
        std::uint64_t count = content.size;
        if (range) {
            const std::uint64_t last =
                std::min(range->last.value_or(content.size), content.size - 1);
            first = range->first;
            count = last - first + 1;
            response.setStatusAndReason(HTTPResponse::HTTP_PARTIAL_CONTENT);
            response.set("Content-Range", "bytes " + std::to_string(first) + "-" +
                                              std::to_string(last) + "/" + size);
        }
        // Without a length the body goes out until the connection closes.
        if (!behaviour.omitContentLength) response.setContentLength64(count);
        std::ostream& out = SendHead(response, behaviour);
        if (!withBody) return;
        content.stream->seekg(static_cast<std::streamoff>(first));
        const std::uint64_t toSend = std::min(count, behaviour.closeAfterBytes.value_or(count));
        const bool sentAll = SendBody(*content.stream, toSend, behaviour, out);
        if (!sentAll || behaviour.closeAfterBytes) {
            // The client could not tell where a next answer would start. The head went out
            // announcing keep-alive, as from a server that meant to go on; the connection ends
            // when this handler returns.
            out.flush();
            response.setKeepAlive(false);
        }
    }

    // Returns whether all count bytes went out.
    bool SendBody(std::istream& content, std::uint64_t count, const Behaviour& behaviour,
                  std::ostream& out) {
        bool stallPending = behaviour.stall.count() > 0;
        std::vector<char> buffer(kChunkSize);
        std::uint64_t sent = 0;
        while (out) {
            if (stallPending && sent == behaviour.stallAfterBytes) {
                out.flush();
                stallPending = false;
                if (!state.WaitUnlessStopping(behaviour.stall)) return false;
            }
            if (sent == count) return true;
            std::uint64_t end = count;
            if (stallPending && behaviour.stallAfterBytes > sent) {
                end = std::min(end, behaviour.stallAfterBytes);
            }
            if (behaviour.trickleInterval.count() > 0) {
                out.flush();
                if (!state.WaitUnlessStopping(behaviour.trickleInterval)) return false;
                end = std::min(end, sent + behaviour.trickleBytes);
            }
            const auto size = static_cast<std::streamsize>(std::min(kChunkSize, end - sent));
            content.read(buffer.data(), size);
            if (content.gcount() == 0) return false;  // the file shrank after its size was taken
            out.write(buffer.data(), content.gcount());
            sent += static_cast<std::uint64_t>(content.gcount());
        }
        return false;
    }

    ServerState& state;
    bool withBody = true;  // false for HEAD
};

class RouteHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit RouteHandlerFactory(ServerState& state) : state(state) {}

    Poco::Net::HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
        return new RouteHandler(state);
    }

private:
    ServerState& state;
};

Poco::Net::ServerSocket ListeningSocket(Scheme scheme, ServerIdentity identity,
                                        std::uint16_t port) {
    // A program linked with the network library statically has to start it itself on Windows
    // (elsewhere this does nothing). Once is enough: the count is never taken back.
    static const bool networkStarted = [] {
        Poco::Net::initializeNetwork();
        return true;
    }();
    (void)networkStarted;
    const Poco::Net::SocketAddress loopback("127.0.0.1", port);
    if (scheme == Scheme::Http) return Poco::Net::ServerSocket(loopback);
    // The server verifies nobody; what matters is the certificate it presents.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(
        Poco::Net::Context::SERVER_USE, ServerKeyFile(identity).string(),
        ServerCertificateFile(identity).string(), "", Poco::Net::Context::VERIFY_NONE);
    return Poco::Net::SecureServerSocket(loopback, 64, context);
}

Poco::Net::HTTPServerParams::Ptr Parameters() {
    Poco::Net::HTTPServerParams::Ptr parameters = new Poco::Net::HTTPServerParams;
    // Idle connections stay open until the client or the server's destructor ends them, so that
    // whether a connection is reused never depends on timing.
    parameters->setKeepAliveTimeout(Poco::Timespan(24 * Poco::Timespan::HOURS));
    return parameters;
}

}  // namespace

LocalServer::LocalServer(Scheme scheme, ServerIdentity identity, std::uint16_t port)
    : scheme(scheme),
      state(std::make_unique<ServerState>()),
      // Each kept-alive connection holds a thread.
      threads(1, 64),
      server(new RouteHandlerFactory(*state), threads, ListeningSocket(scheme, identity, port),
             Parameters()) {
    server.start();
}

LocalServer::~LocalServer() {
    state->Stop();
    // The accept loop looks for connections every 250 ms; ending the listening socket's
    // receiving side wakes it at once.
    try {
        server.socket().impl()->shutdownReceive();
    } catch (const Poco::Exception&) {  // then the loop notices the stop a little later
    }
    // Shutting the sockets down also ends the idle kept-alive connections and handlers that are
    // writing to a client that no longer reads.
    server.stopAll(true);
    threads.joinAll();
}

std::uint16_t LocalServer::port() const { return server.port(); }

std::string LocalServer::Url(const std::string& path) const {
    const std::string origin = scheme == Scheme::Http ? "http://127.0.0.1:" : "https://localhost:";
    return origin + std::to_string(port()) + path;
}

void LocalServer::Serve(const std::string& path, std::string body, Behaviour behaviour) {
    state->Add(path, Route{std::move(body), {}, std::move(behaviour)});
}

void LocalServer::ServeFile(const std::string& path, std::filesystem::path file,
                            Behaviour behaviour) {
    state->Add(path, Route{{}, std::move(file), std::move(behaviour)});
}

std::vector<RecordedRequest> LocalServer::Requests() const { return state->Requests(); }

void LocalServer::EndStalls() { state->EndWaits(); }

}  // namespace TestSupport
