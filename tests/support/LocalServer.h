#pragma once

#include <Poco/Net/HTTPServer.h>
#include <Poco/ThreadPool.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestCertificates.h"

namespace TestSupport {

enum class Scheme { Http, Https };

// How the server answers one path. The defaults serve the content properly.
struct Behaviour {
    // Answer this status code with a short text body instead of the content (0: serve it).
    int status = 0;
    // Announce the full length but send only this many body bytes, then drop the connection.
    std::optional<std::uint64_t> closeAfterBytes;
    // Send no Content-Length: the body ends when the server closes the connection.
    bool omitContentLength = false;
    // Sent as Content-Disposition when not empty.
    std::string contentDisposition;
    // After the head and the first stallAfterBytes body bytes, wait this long (or until
    // EndStalls or the server's destruction), then go on.
    std::chrono::milliseconds stall{0};
    std::uint64_t stallAfterBytes = 0;
    // Answer 200 with the whole content even when a range is asked for.
    bool ignoreRange = false;
    // Answer a range even when its If-Range names another version.
    bool ignoreIfRange = false;
    // When user is not empty, a request without these basic credentials gets 401.
    std::string user;
    std::string password;
    // Extra response headers for every answer on this path; they replace the server's own. An
    // If-Range that is neither their ETag nor their Last-Modified gets the whole content.
    std::map<std::string, std::string> headers;
    // Send the body trickleBytes at a time, waiting trickleInterval before each piece (or
    // until EndStalls or the server's destruction).
    std::chrono::milliseconds trickleInterval{0};
    std::uint64_t trickleBytes = 1;
};

struct RecordedRequest {
    std::string method;
    std::string target;                          // as received, query included
    std::map<std::string, std::string> headers;  // names in lower case
};

struct ServerState;

// An HTTP or HTTPS server on 127.0.0.1 at a free port, listening once constructed. It answers
// every request as a GET (HEAD gets the head only) on the paths it was told to serve, and 404
// elsewhere. A path matches the request's target without its query, as received or
// percent-decoded once. A Range of the form "bytes=N-" or "bytes=N-M" gets 206 with that part,
// or 416 when N is not below the size; other Range forms are ignored. Connections are kept
// alive, however long they stay idle, unless a Behaviour ends them or a body falls short of its
// announced length.
class LocalServer {
public:
    // A port other than 0 is taken again, for a server that comes back where one stopped.
    explicit LocalServer(Scheme scheme = Scheme::Http,
                         ServerIdentity identity = ServerIdentity::Trusted, std::uint16_t port = 0);
    // Ends stalls, aborts the connections still open and waits for every handler.
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    std::uint16_t port() const;
    // http://127.0.0.1:PORT or, for HTTPS, https://localhost:PORT (the name in the certificate),
    // followed by path.
    std::string Url(const std::string& path) const;

    // Serving a path again replaces what it served.
    void Serve(const std::string& path, std::string body, Behaviour behaviour = {});
    // Streams the file from disk at each request; a file that is missing then answers 404.
    void ServeFile(const std::string& path, std::filesystem::path file, Behaviour behaviour = {});

    // Every request received so far, in order of arrival.
    std::vector<RecordedRequest> Requests() const;

    // Ends the stalls and trickle waits under way, and skips those to come: the bodies go on at
    // once. For a test that acts while a transfer is held at a known point.
    void EndStalls();

private:
    const Scheme scheme;
    std::unique_ptr<ServerState> state;
    Poco::ThreadPool threads;
    Poco::Net::HTTPServer server;
};

}  // namespace TestSupport
