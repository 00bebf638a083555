#pragma once

#include <Poco/Net/HTTPClientSession.h>

#include <atomic>
#include <boost/property_tree/ptree_fwd.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "updatemanager/src/download/HeadDeadline.h"
#include "updatemanager/src/download/ProxySettings.h"
#include "updatemanager/src/download/ResponseBody.h"

namespace Velmora::UpdateManager {

enum class HttpDownloadStatus { InProgress, Complete, Failed, Interrupted, ConnectionFailed };

// A body that delivers fewer than bytesPerSecond on average over any period is given up as
// Interrupted: the per-read time-out alone lets a server trickling a byte now and then hold a
// transfer forever.
struct LowSpeedLimit {
    std::int64_t bytesPerSecond = 1024;
    std::chrono::milliseconds period = std::chrono::seconds(60);
};

// One GET request at a time over a session kept while scheme, host and port stay the same.
// Use: SetStartOffset, Open, then ReadChunk while HasMoreData, then GetStatus.
// Driven by one thread; the atomic counters may be read from any thread meanwhile.
// HTTPS uses the process's default client context, so an SSLContextInitializer must exist.
class HttpDownload {
public:
    explicit HttpDownload(LowSpeedLimit lowSpeed = {});

    // Sends the request and reads the response head. Never throws: the outcome is in
    // IsAccepted and GetStatus. A URL without scheme is taken as http://. Redirects (301, 302,
    // 303, 307, 308) are followed, at most 5 in a row, never from https to http and never back
    // to a URL already asked for; headers go to the first URL's host only, the range to each.
    void Open(const std::string& url, const std::map<std::string, std::string>& headers);

    // Fetches url and parses the whole body as JSON into tree. False, logged, when the request
    // was refused or not sent, the body broke off, is longer than maxJsonBytes, nests deeper than
    // maxJsonNesting or is no JSON; GetStatus then tells ConnectionFailed apart. A header
    // holding a line break is never sent.
    bool GetJson(const std::string& url, boost::property_tree::ptree& tree,
                 const std::map<std::string, std::string>& headers);

    // Whether the body can deliver more bytes; when false, the final status is set.
    bool HasMoreData();

    // Waits for body bytes and writes those that came, up to 256 KiB, into out, handing them to
    // written too when given; returns how many were read. out is not flushed. A body that passes
    // the expected size, or bytes that come too slowly or after the deadline, end the transfer
    // (Failed and no longer accepted, or Interrupted).
    std::int64_t ReadChunk(std::ostream& out,
                           const std::function<void(const char*, std::size_t)>& written = {});

    HttpDownloadStatus GetStatus() const { return status; }
    bool IsAccepted() const { return accepted; }
    std::int64_t GetContentLength() const { return contentLength; }
    double GetProgress() const { return progress; }
    std::int64_t GetOutputPosition() const { return outputPosition; }
    const std::string& GetExtension() const { return extension; }
    // What names this version of the file on the server, as If-Range takes it: the strong ETag
    // of the last accepted answer, else its Last-Modified date; empty when it gave neither.
    const std::string& GetValidator() const { return validator; }
    // The first byte asked for. Open sets it back to 0 when the server sends the whole file
    // instead of the range asked for, so the caller must write from there.
    std::int64_t GetStartOffset() const { return startOffset; }
    void SetStartOffset(std::int64_t offset) { startOffset = offset; }
    // The size the whole file must have; 0 when unknown. A Content-Length or a Content-Range
    // that disagrees with it is refused, and so is a body as soon as it passes it.
    void SetExpectedSize(std::int64_t bytes) { expectedSize = bytes; }
    // No request is sent and no body byte read after this moment; the session's time-outs
    // shrink to the time left.
    void SetDeadline(std::chrono::steady_clock::time_point moment) { deadline = moment; }

private:
    // One request to an absolute URL; the Location to follow when it is redirected.
    std::optional<std::string> Request(const std::string& fullUrl,
                                       const std::map<std::string, std::string>& headers);
    // Keeps the session while scheme, host, port and proxy stay the same. Throws ProxyError when
    // the proxy set cannot be used.
    void OpenSession(bool secure, const std::string& host, std::uint16_t port);
    void ApplyTimeouts();
    void CloseSocket();
    void Refuse(const std::string& reason);
    bool JudgeLength(const std::string& lengthText, const std::string& target);
    bool JudgeRange(const std::string& contentRange);
    bool PastTimeLimits(std::int64_t arrived);
    void EndBody(HttpDownloadStatus outcome, const std::string& reason);
    std::string ReadRefusal();

    // Ends the connecting and the head of each request at its due moment; the sessions use it.
    SocketWatchdog watchdog;
    std::unique_ptr<::Poco::Net::HTTPClientSession> session;
    bool sessionIsSecure = false;
    // The proxy the session goes through; none when it connects directly.
    std::optional<ProxyServer> sessionProxy;
    // The body still to be read; empty when none is pending.
    std::optional<ResponseBody> body;
    std::vector<char> buffer;
    std::int64_t bytesRead = 0;
    std::atomic<double> progress{0.0};
    std::atomic<std::int64_t> outputPosition{0};
    // The stream whose position outputPosition follows without asking it again.
    const std::ostream* positionedStream = nullptr;
    HttpDownloadStatus status = HttpDownloadStatus::InProgress;
    bool accepted = false;
    std::atomic<std::int64_t> contentLength{0};
    std::atomic<std::int64_t> startOffset{0};
    std::string extension;
    std::string validator;
    std::int64_t expectedSize = 0;
    // Most body bytes the answer may hold; -1 for no bound.
    std::int64_t bodyLimit = -1;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const LowSpeedLimit lowSpeed;
    std::chrono::steady_clock::time_point speedPeriodStart;
    std::int64_t speedPeriodBytes = 0;
};

}  // namespace Velmora::UpdateManager
