#include "updatemanager/src/download/HttpDownload.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "foundation/CLog.h"
#include "updatemanager/src/download/ErrorText.h"
#include "updatemanager/src/download/HeadDeadline.h"
#include "updatemanager/src/download/ProxySession.h"
#include "updatemanager/src/download/RedirectTarget.h"
#include "updatemanager/src/download/UrlForLog.h"

namespace Velmora::UpdateManager {

namespace {

const std::string webChannel = "web";
const ::Poco::Timespan timeout(10, 0);
// A refused answer is read only this far: enough for the log, and a huge one costs nothing.
constexpr std::int64_t maxRefusalBytes = 64 * 1024;
// Most bytes one read takes from the connection. Large reads keep the system calls and the
// per-chunk work few on a fast link; a slow link simply delivers less per read.
constexpr std::size_t chunkBytes = 256 * 1024;
// Most redirects followed in a row, as common clients allow.
constexpr int maxRedirects = 5;

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, webChannel); }

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           ::Poco::icompare(text.substr(0, prefix.size()), prefix) == 0;
}

// ".exe" for "setup.exe"; empty for names without a dot and for "." and "..".
std::string ExtensionOf(const std::string& fileName) {
    if (fileName == "." || fileName == "..") return {};
    const std::size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

// The path and query of url as written, without its fragment; "/" when it has none. Taken from
// the text, not from a parsed and re-encoded form, so that an escape such as "%3B" inside a
// part stays apart from the ";" between parts.
std::string RawPathAndQuery(const std::string& url) {
    const std::size_t authority = url.find("://");
    const std::size_t start =
        url.find_first_of("/?#", authority == std::string::npos ? 0 : authority + 3);
    std::string target = start == std::string::npos ? std::string() : url.substr(start);
    target.erase(std::min(target.find('#'), target.size()));
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    return target;
}

// Escapes what a request line must not carry raw (blanks, controls, bytes beyond ASCII and a
// few delimiters) but keeps the escapes already in the target, so that "%20" still names a
// blank and not "%20" itself, and keeps ";" and ",", which separate the parts of a path.
std::string EncodeTarget(const std::string& target) {
    static const std::string unsafe = "\"<>\\^`{|}";
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || unsafe.find(c) != std::string::npos) {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

// The extension named by a Content-Disposition value such as attachment; filename="a.exe".
std::string DispositionExtension(const std::string& value) {
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find_first_of("; ", start);
        if (end == std::string::npos) end = value.size();
        const std::string piece = value.substr(start, end - start);
        if (piece.rfind("filename=", 0) == 0) {
            std::string name = piece.substr(9);
            const std::size_t first = name.find_first_not_of('"');
            const std::size_t last = name.find_last_not_of('"');
            name =
                first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
            const std::size_t dot = name.rfind('.');
            return dot == std::string::npos ? std::string() : name.substr(dot);
        }
        start = end + 1;
    }
    return {};
}

// The answer's head as it came, with the values that carry credentials or session cookies
// written as "***" and the links shown as log lines show URLs.
std::string HeadForLog(const ::Poco::Net::HTTPResponse& response) {
    std::string head = response.getVersion() + " " + std::to_string(response.getStatus()) + " " +
                       response.getReason() + "\r\n";
    for (const auto& [name, value] : response) {
        const bool secret = ::Poco::icompare(name, "Set-Cookie") == 0 ||
                            ::Poco::icompare(name, "Cookie") == 0 ||
                            ::Poco::icompare(name, "Authorization") == 0 ||
                            ::Poco::icompare(name, "Proxy-Authorization") == 0;
        // A redirect may lead to a signed link, whose query is as secret as a password.
        const bool link = ::Poco::icompare(name, "Location") == 0 ||
                          ::Poco::icompare(name, "Content-Location") == 0;
        head += name + ": " + (secret ? "***" : link ? UrlForLog(value) : value) + "\r\n";
    }
    return head + "\r\n";
}

bool IsRedirect(int code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Whether both URLs name the same host and port.
bool SameHost(const std::string& first, const std::string& second) {
    const ::Poco::URI one(first);
    const ::Poco::URI other(second);
    return ::Poco::icompare(one.getHost(), other.getHost()) == 0 &&
           one.getPort() == other.getPort();
}

struct ByteRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = 0;
};

// "bytes 100-999/1000"; nothing for any other form, an unknown total ("*") included.
std::optional<ByteRange> ParseContentRange(const std::string& value) {
    const std::string unit = "bytes ";
    if (value.compare(0, unit.size(), unit) != 0) return std::nullopt;
    ByteRange range;
    const char* const end = value.data() + value.size();
    const char* next = value.data() + unit.size();
    // Each number is followed by its separator, the last one by the end of the text.
    const std::pair<std::int64_t*, char> parts[] = {
        {&range.first, '-'}, {&range.last, '/'}, {&range.total, '\0'}};
    for (const auto& [number, separator] : parts) {
        const auto [stop, error] = std::from_chars(next, end, *number);
        if (error != std::errc() || *number < 0) return std::nullopt;
        if (separator == '\0') return stop == end ? std::optional(range) : std::nullopt;
        if (stop == end || *stop != separator) return std::nullopt;
        next = stop + 1;
    }
    return std::nullopt;
}

}  // namespace

HttpDownload::HttpDownload(LowSpeedLimit lowSpeed)
    : session(new ::Poco::Net::HTTPClientSession("", 0)), buffer(chunkBytes), lowSpeed(lowSpeed) {
    session->setTimeout(timeout, timeout, timeout);
}

void HttpDownload::OpenSession(bool secure, const std::string& host, std::uint16_t port) {
    const ProxyChoice choice = ChooseProxy(CurrentProxySources(), secure, host, port);
    if (choice.route == ProxyChoice::Route::Refused) throw ProxyError(choice.note);
    std::optional<ProxyServer> proxy;
    if (choice.route == ProxyChoice::Route::Proxy) proxy = choice.server;
    if (sessionIsSecure == secure && session->getHost() == host && session->getPort() == port &&
        sessionProxy == proxy) {
        return;
    }
    if (!choice.note.empty()) Log(1, choice.note);
    session = MakeSession(secure, host, port, proxy, watchdog);
    sessionIsSecure = secure;
    sessionProxy = proxy;
    session->setTimeout(timeout, timeout, timeout);
    session->setKeepAlive(true);
}

void HttpDownload::ApplyTimeouts() {
    ::Poco::Timespan limit = timeout;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
        // Sockets count time-outs in whole milliseconds, and Windows drops the rest: rounded up,
        // a read that times out does so at the deadline, not a moment before it, when it would
        // pass for a broken connection.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        limit = std::min(limit, ::Poco::Timespan(std::max<::Poco::Timespan::TimeDiff>(
                                    std::chrono::microseconds(left).count(), 1000)));
    }
    session->setTimeout(limit, limit, limit);
    // A kept connection took its time-outs when it was made.
    if (session->connected()) session->socket().setReceiveTimeout(limit);
}

void HttpDownload::CloseSocket() { session->reset(); }

void HttpDownload::EndBody(HttpDownloadStatus outcome, const std::string& reason) {
    status = outcome;
    body.reset();
    CloseSocket();
    Log(4, reason);
}

void HttpDownload::Refuse(const std::string& reason) {
    accepted = false;
    EndBody(HttpDownloadStatus::Failed, reason);
}

bool HttpDownload::JudgeLength(const std::string& lengthText, const std::string& target) {
    bodyLimit = expectedSize > 0 ? expectedSize - startOffset : -1;
    ::Poco::Int64 length = -1;
    if (!lengthText.empty() &&
        (!::Poco::NumberParser::tryParse64(lengthText, length) || length < 0)) {
        Refuse("Bad response header: Content-Length: " + lengthText);
        return false;
    }
    contentLength = length;
    if (contentLength == -1) {
        Log(3, "ContentLength not found in response of request " + UrlForLog(target));
    } else if (accepted && bodyLimit != -1 && contentLength != bodyLimit) {
        Refuse("The answer to " + UrlForLog(target) + " announces " +
               std::to_string(contentLength) + " bytes while " + std::to_string(bodyLimit) +
               " are expected.");
        return false;
    }
    return true;
}

// A part must start where it was asked for, run to the end of the file and agree with the
// sizes known; anything else would be written at the wrong place.
bool HttpDownload::JudgeRange(const std::string& contentRange) {
    const std::optional<ByteRange> range = ParseContentRange(contentRange);
    const bool fits = range && range->first == startOffset && range->last + 1 == range->total &&
                      (contentLength == -1 || contentLength == range->total - range->first) &&
                      (expectedSize <= 0 || range->total == expectedSize);
    if (!fits) Refuse("Bad response header: Content-Range: " + contentRange);
    return fits;
}

std::string HttpDownload::ReadRefusal() {
    std::ostringstream text;
    bodyLimit = -1;
    while (bytesRead < maxRefusalBytes && HasMoreData()) ReadChunk(text);
    if (body) {
        body.reset();
        CloseSocket();
    }
    return text.str();
}

void HttpDownload::Open(const std::string& url, const std::map<std::string, std::string>& headers) {
    const std::string firstUrl =
        StartsWithIgnoringCase(url, "https://") || StartsWithIgnoringCase(url, "http://")
            ? url
            : "http://" + url;
    std::string current = firstUrl;
    std::set<std::string> asked;
    for (int redirects = 0;; ++redirects) {
        asked.insert(current.substr(0, current.find('#')));
        // Extra headers (such as the server affinity) belong to the host they were made for.
        const bool sameHost = SameHost(current, firstUrl);
        const std::optional<std::string> location =
            Request(current, sameHost ? headers : std::map<std::string, std::string>());
        if (!location) return;
        const std::optional<std::string> next = ResolveRedirectTarget(current, *location);
        std::string refusal;
        if (!next) {
            refusal =
                "Bad redirect from " + UrlForLog(current) + ": Location: " + UrlForLog(*location);
        } else if (StartsWithIgnoringCase(current, "https://") &&
                   !StartsWithIgnoringCase(*next, "https://")) {
            refusal = "Redirect from " + UrlForLog(current) + " to " + UrlForLog(*next) +
                      " refused: it leaves https for http.";
        } else if (asked.count(*next) != 0) {
            refusal =
                "Redirect loop: " + UrlForLog(current) + " leads back to " + UrlForLog(*next) + ".";
        } else if (redirects == maxRedirects) {
            refusal = "Too many redirects: " + UrlForLog(current) + " redirects once more after " +
                      std::to_string(maxRedirects) + " in a row.";
        }
        if (!refusal.empty()) {
            Refuse(refusal);
            return;
        }
        Log(1, "Redirected to " + UrlForLog(*next));
        current = *next;
    }
}

std::optional<std::string> HttpDownload::Request(
    const std::string& fullUrl, const std::map<std::string, std::string>& headers) {
    status = HttpDownloadStatus::InProgress;
    progress = 0.0;
    bytesRead = 0;
    positionedStream = nullptr;
    accepted = false;
    bodyLimit = -1;
    // The rest of an unfinished body would be read as the next response.
    if (body) CloseSocket();
    body.reset();
    const bool secure = StartsWithIgnoringCase(fullUrl, "https://");
    try {
        const ::Poco::URI uri(fullUrl);
        std::vector<std::string> segments;
        uri.getPathSegments(segments);
        extension = segments.empty() ? std::string() : ExtensionOf(segments.back());

        OpenSession(secure, uri.getHost(), uri.getPort());

        const std::string target = EncodeTarget(RawPathAndQuery(fullUrl));
        Log(1, "Request URI: " + UrlForLog(target));
        if (std::chrono::steady_clock::now() >= deadline) {
            status = HttpDownloadStatus::ConnectionFailed;
            Log(4, "Request " + UrlForLog(target) + " not sent: the time allowed has passed.");
            return std::nullopt;
        }
        ApplyTimeouts();

        ::Poco::Net::HTTPRequest request(::Poco::Net::HTTPRequest::HTTP_GET, target,
                                         ::Poco::Net::HTTPMessage::HTTP_1_1);
        const std::string userInfo = uri.getUserInfo();
        if (!userInfo.empty()) {
            const std::size_t colon = userInfo.find(':');
            const std::string user = userInfo.substr(0, colon);
            const std::string password =
                colon == std::string::npos ? std::string() : userInfo.substr(colon + 1);
            Log(0, "Authenticate with " + user);
            ::Poco::Net::HTTPBasicCredentials(user, password).authenticate(request);
        }
        for (const auto& [name, value] : headers) request.set(name, value);
        if (startOffset > 0) request.set("Range", "bytes=" + std::to_string(startOffset) + "-");

        // Connecting, the TLS handshake, a proxy's tunnel and the head come within one low-speed
        // period and before the deadline: bytes trickling in are a stall like any other.
        const auto headDue = std::min(deadline, std::chrono::steady_clock::now() + lowSpeed.period);
        ::Poco::Net::HTTPResponse response;
        std::istream* stream = nullptr;
        try {
            stream = &ExchangeHeadsBy(*session, request, response, watchdog, headDue);
        } catch (const ::Poco::SyntaxException&) {
            // The network library reads the length while it sets up the body.
            Refuse("Bad response header: Content-Length: " + response.get("Content-Length", ""));
            return std::nullopt;
        }
        if (stream->fail()) {
            CloseSocket();
            status = HttpDownloadStatus::ConnectionFailed;
            Log(4, "Connection failed.");
            return std::nullopt;
        }
        const int code = response.getStatus();
        // The proxy's answer, not the server's: the network is what failed.
        if (code == ::Poco::Net::HTTPResponse::HTTP_PROXY_AUTHENTICATION_REQUIRED && sessionProxy) {
            throw ProxyError(
                ProxyRefusalText(*sessionProxy, "the request", code, response.getReason()));
        }
        // A redirect's body is a note about the file, never the file.
        accepted = code == 200 || code == 201 || code == 202 || code == 206;
        // A weak ETag may not be sent back in If-Range.
        const std::string etag = response.get("ETag", "");
        validator =
            !etag.empty() && etag.rfind("W/", 0) != 0 ? etag : response.get("Last-Modified", "");
        // Only a file's body is worth reading from the socket directly; an answer without a
        // body (such as 204 or 304) must go through the stream, which knows it has none.
        body.emplace(*session, *stream, response, accepted);
        speedPeriodStart = std::chrono::steady_clock::now();
        speedPeriodBytes = 0;
        Log(0, "Response Header: " + HeadForLog(response));
        if (accepted && code != 206 && startOffset > 0) {
            Log(3,
                "The server sent the whole file instead of the range asked for: starting "
                "again from byte 0.");
            startOffset = 0;
        }
        if (!JudgeLength(response.get("Content-Length", ""), target)) return std::nullopt;
        if (code == 206 && !JudgeRange(response.get("Content-Range", ""))) return std::nullopt;
        if (IsRedirect(code) && response.has("Location")) {
            ReadRefusal();
            return response.get("Location");
        }
        if (code == 416) {
            const std::string range = response.get("Content-Range");
            const std::size_t slash = range.rfind('/');
            if (!range.empty() && slash != std::string::npos) {
                ::Poco::UInt64 total = 0;
                if (::Poco::NumberParser::tryParseUnsigned64(range.substr(slash + 1), total)) {
                    contentLength = static_cast<std::int64_t>(total) - startOffset;
                    accepted = contentLength == 0;
                } else {
                    Log(4, "Bad response header: Content-Range: " + range);
                    status = HttpDownloadStatus::Failed;
                }
            }
        }
        if (!accepted) {
            const std::string refusal = ReadRefusal();
            status = HttpDownloadStatus::Failed;
            Log(4, "Request " + UrlForLog(target) + " failed,\n  response:\n" + refusal);
        }
        if (response.has("Content-Disposition")) {
            const std::string named = DispositionExtension(response.get("Content-Disposition"));
            if (!named.empty()) extension = named;
        }
        if (contentLength != -1) {
            progress = static_cast<double>(outputPosition) /
                       static_cast<double>(contentLength + startOffset);
        }
    } catch (const std::exception& error) {
        // A proxy's refusal is its own line, naming the proxy.
        Log(4, dynamic_cast<const ProxyError*>(&error) != nullptr
                   ? std::string(error.what())
                   : "Error connecting to " + UrlForLog(fullUrl) + ": " + ErrorText(error));
        accepted = false;
        body.reset();
        CloseSocket();
        status = HttpDownloadStatus::ConnectionFailed;
    }
    return std::nullopt;
}

bool HttpDownload::HasMoreData() {
    if (!body) return false;
    const bool lengthKnown = contentLength != -1;
    const bool allArrived = lengthKnown && bytesRead >= contentLength;
    const ResponseBody::State state = body->GetState();
    // A body that ends before the announced length broke off; only a body of unknown length ends
    // normally at its end.
    if (state == ResponseBody::State::Ended && (!lengthKnown || allArrived)) {
        status = HttpDownloadStatus::Complete;
        body.reset();
        return false;
    }
    if (!allArrived) {
        if (state == ResponseBody::State::Open) return true;
        body.reset();
        CloseSocket();
        status = lengthKnown && outputPosition < startOffset + contentLength
                     ? HttpDownloadStatus::Interrupted
                     : HttpDownloadStatus::Failed;
        return false;
    }
    status = HttpDownloadStatus::Complete;
    body.reset();
    return false;
}

bool HttpDownload::PastTimeLimits(std::int64_t arrived) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
        EndBody(HttpDownloadStatus::Interrupted,
                "Transfer stopped: the time allowed for it has passed.");
        return true;
    }
    speedPeriodBytes += arrived;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - speedPeriodStart);
    if (elapsed < lowSpeed.period) return false;
    if (speedPeriodBytes * 1000 < lowSpeed.bytesPerSecond * elapsed.count()) {
        EndBody(HttpDownloadStatus::Interrupted,
                "Transfer stopped: fewer than " + std::to_string(lowSpeed.bytesPerSecond) +
                    " bytes per second for " + std::to_string(elapsed.count()) + " ms.");
        return true;
    }
    speedPeriodStart = now;
    speedPeriodBytes = 0;
    return false;
}

std::int64_t HttpDownload::ReadChunk(std::ostream& out,
                                     const std::function<void(const char*, std::size_t)>& written) {
    if (!body) return 0;
    auto wanted = static_cast<std::int64_t>(buffer.size());
    // One byte past the limit tells a body that is too long without reading any further.
    if (bodyLimit != -1) wanted = std::min(wanted, bodyLimit - bytesRead + 1);
    if (deadline != std::chrono::steady_clock::time_point::max()) ApplyTimeouts();
    const auto count =
        static_cast<std::int64_t>(body->Read(buffer.data(), static_cast<std::size_t>(wanted)));
    // The bytes that came are kept even when the time limits end the body now.
    const bool broken = body->GetState() == ResponseBody::State::Broken;
    if (count > 0) PastTimeLimits(count);
    if (bodyLimit != -1 && bytesRead + count > bodyLimit) {
        Refuse("The answer is longer than the " + std::to_string(bodyLimit + startOffset) +
               " bytes allowed: refused.");
        return 0;
    }
    if (count > 0) {
        out.write(buffer.data(), count);
        if (written) written(buffer.data(), static_cast<std::size_t>(count));
        // Asking a file stream for its position costs a system call per chunk, so it is asked
        // once per stream and then advanced by what was written, while writing succeeds.
        if (&out != positionedStream || !out) {
            const std::streampos position = out.tellp();
            outputPosition =
                position == std::streampos(-1) ? -1 : static_cast<std::int64_t>(position);
            positionedStream = outputPosition == -1 ? nullptr : &out;
        } else {
            outputPosition += count;
        }
        if (contentLength != -1) {
            progress = static_cast<double>(outputPosition) /
                       static_cast<double>(contentLength + startOffset);
        }
        bytesRead += count;
    }
    // A read that timed out as the deadline came is the deadline's doing.
    if (broken && body && !PastTimeLimits(0)) CloseSocket();
    return count;
}

}  // namespace Velmora::UpdateManager
