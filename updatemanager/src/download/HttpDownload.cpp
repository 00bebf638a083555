#include "updatemanager/src/download/HttpDownload.h"

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "foundation/CLog.h"
#include "updatemanager/src/download/ErrorText.h"
#include "updatemanager/src/download/UrlForLog.h"

namespace Velmora::UpdateManager {

namespace {

const std::string webChannel = "web";
const ::Poco::Timespan timeout(10, 0);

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

}  // namespace

HttpDownload::HttpDownload() : session(new ::Poco::Net::HTTPClientSession("", 0)) {
    session->setTimeout(timeout, timeout, timeout);
}

void HttpDownload::OpenSession(bool secure, const std::string& host, std::uint16_t port) {
    if (sessionIsSecure == secure && session->getHost() == host && session->getPort() == port) {
        return;
    }
    if (secure) {
        session = std::make_unique<::Poco::Net::HTTPSClientSession>(
            host, port, ::Poco::Net::SSLManager::instance().defaultClientContext());
    } else {
        session = std::make_unique<::Poco::Net::HTTPClientSession>(host, port);
    }
    sessionIsSecure = secure;
    session->setTimeout(timeout, timeout, timeout);
    session->setKeepAlive(true);
}

void HttpDownload::CloseSocket() { session->reset(); }

void HttpDownload::Open(const std::string& url, const std::map<std::string, std::string>& headers) {
    status = HttpDownloadStatus::InProgress;
    progress = 0.0;
    bytesRead = 0;
    positionedStream = nullptr;
    accepted = false;
    // The rest of an unfinished body would be read as the next response.
    if (responseStream != nullptr) CloseSocket();
    responseStream = nullptr;
    const bool secure = StartsWithIgnoringCase(url, "https://");
    const std::string fullUrl =
        secure || StartsWithIgnoringCase(url, "http://") ? url : "http://" + url;
    try {
        const ::Poco::URI uri(fullUrl);
        std::vector<std::string> segments;
        uri.getPathSegments(segments);
        extension = segments.empty() ? std::string() : ExtensionOf(segments.back());

        OpenSession(secure, uri.getHost(), uri.getPort());

        const std::string target = EncodeTarget(RawPathAndQuery(fullUrl));
        Log(1, "Request URI: " + target);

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

        session->sendRequest(request);
        ::Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        if (body.fail()) {
            CloseSocket();
            status = HttpDownloadStatus::ConnectionFailed;
            Log(4, "Connection failed.");
            return;
        }
        responseStream = &body;

        std::ostringstream head;
        response.write(head);
        Log(0, "Response Header: " + head.str());

        const std::string lengthText = response.get("Content-Length", "");
        contentLength = lengthText.empty() ? -1 : ::Poco::NumberParser::parse64(lengthText);
        if (contentLength == -1) Log(3, "ContentLength not found in response of request " + target);

        const int code = response.getStatus();
        accepted = code == 200 || code == 201 || code == 202 || code == 206 || code == 302;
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
            std::ostringstream refusal;
            while (HasMoreData()) ReadChunk(refusal);
            status = HttpDownloadStatus::Failed;
            Log(4, "Request " + target + " failed,\n  response:\n" + refusal.str());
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
        Log(4, "Error connecting to " + UrlForLog(url) + ": " + ErrorText(error));
        accepted = false;
        responseStream = nullptr;
        CloseSocket();
        status = HttpDownloadStatus::ConnectionFailed;
    }
}

bool HttpDownload::HasMoreData() {
    if (responseStream == nullptr) return false;
    const bool lengthKnown = contentLength != -1;
    const bool allArrived = lengthKnown && bytesRead >= contentLength;
    // A stream that ends before the announced length broke off; only a body of unknown
    // length ends normally at its end of stream.
    if (responseStream->eof() && (!lengthKnown || allArrived)) {
        status = HttpDownloadStatus::Complete;
        responseStream = nullptr;
        return false;
    }
    if (!allArrived) {
        if (responseStream->good()) return true;
        responseStream = nullptr;
        CloseSocket();
        status = lengthKnown && outputPosition < startOffset + contentLength
                     ? HttpDownloadStatus::Interrupted
                     : HttpDownloadStatus::Failed;
        return false;
    }
    status = HttpDownloadStatus::Complete;
    responseStream = nullptr;
    return false;
}

std::int64_t HttpDownload::ReadChunk(std::ostream& out) {
    if (responseStream == nullptr) return 0;
    responseStream->read(buffer, sizeof buffer);
    const std::int64_t count = responseStream->gcount();
    if (count > 0) {
        out.write(buffer, count);
        out.flush();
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
    if (responseStream->bad()) CloseSocket();
    return count;
}

}  // namespace Velmora::UpdateManager
