#pragma once

#include <Poco/Net/HTTPClientSession.h>

#include <atomic>
#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace Velmora::UpdateManager {

enum class HttpDownloadStatus { InProgress, Complete, Failed, Interrupted, ConnectionFailed };

// One GET request at a time over a session kept while scheme, host and port stay the same.
// Use: SetStartOffset, Open, then ReadChunk while HasMoreData, then GetStatus.
// Driven by one thread; the atomic counters may be read from any thread meanwhile.
// HTTPS uses the process's default client context, so an SSLContextInitializer must exist.
class HttpDownload {
public:
    HttpDownload();

    // Sends the request and reads the response head. Never throws: the outcome is in
    // IsAccepted and GetStatus. A URL without scheme is taken as http://.
    void Open(const std::string& url, const std::map<std::string, std::string>& headers);

    // Fetches url and parses the whole body as JSON into tree. False, logged, when the request
    // was refused or not sent, the body broke off or is no JSON; GetStatus then tells
    // ConnectionFailed apart. A header holding a line break is never sent.
    bool GetJson(const std::string& url, boost::property_tree::ptree& tree,
                 const std::map<std::string, std::string>& headers);

    // Whether the body can deliver more bytes; when false, the final status is set.
    bool HasMoreData();

    // Reads up to 8192 body bytes into out; returns how many were read.
    std::int64_t ReadChunk(std::ostream& out);

    HttpDownloadStatus GetStatus() const { return status; }
    bool IsAccepted() const { return accepted; }
    std::int64_t GetContentLength() const { return contentLength; }
    double GetProgress() const { return progress; }
    std::int64_t GetOutputPosition() const { return outputPosition; }
    const std::string& GetExtension() const { return extension; }
    void SetStartOffset(std::int64_t offset) { startOffset = offset; }

private:
    void OpenSession(bool secure, const std::string& host, std::uint16_t port);
    void CloseSocket();

    std::unique_ptr<::Poco::Net::HTTPClientSession> session;
    bool sessionIsSecure = false;
    std::istream* responseStream = nullptr;
    char buffer[8192];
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
};

}  // namespace Velmora::UpdateManager
