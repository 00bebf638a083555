/*
 * Fetches an answer into memory through the same Open, HasMoreData and ReadChunk that file
 * downloads use, and parses it only once the status is Complete. The size is held to one limit
 * twice, by the announced length before reading and by bodyLimit during it. The caller's tree is
 * assigned only from a finished parse, so a false result leaves it as it was.
 */
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "foundation/CLog.h"
#include "updatemanager/src/download/HttpDownload.h"
#include "updatemanager/src/download/UrlForLog.h"
#include "updatemanager/src/scanner/JsonFile.h"

namespace Velmora::UpdateManager {

namespace {

const std::string webChannel = "web";

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, webChannel); }

// The request writer copies names and values as they are, so a line break would end the
// header early and let the rest of the text pose as further headers.
bool HoldsLineBreak(const std::map<std::string, std::string>& headers) {
    for (const auto& [name, value] : headers) {
        if ((name + value).find_first_of("\r\n") != std::string::npos) return true;
    }
    return false;
}

// Only at debug level: the body may be large.
void LogBody(const std::stringstream& body) {
    // Asking for the level first spares copying the whole body when the message would be dropped.
    CLog* log = CLog::Instance();
    if (log->IsEnabled(0, webChannel)) {
        std::ostringstream message;
        message << "Received:\n" << body.str();
        log->Write(0, message, webChannel);
    }
}

}  // namespace

bool HttpDownload::GetJson(const std::string& url, boost::property_tree::ptree& tree,
                           const std::map<std::string, std::string>& headers) {
    // This comes before Open so that nothing is sent; status is set here because it would
    // otherwise still tell of an earlier request.
    if (HoldsLineBreak(headers)) {
        status = HttpDownloadStatus::Failed;
        Log(4, "Request not sent: a request header holds a line break.");
        return false;
    }
    std::stringstream body;
    Open(url, headers);
    if (!IsAccepted()) return false;
    const auto limit = static_cast<std::int64_t>(maxJsonBytes);
    if (contentLength > limit) {
        Refuse("The answer of " + UrlForLog(url) + " announces " + std::to_string(contentLength) +
               " bytes, more than the " + std::to_string(limit) + " allowed: refused.");
        return false;
    }
    // An answer need not announce its length, as with chunked transfer, so the bytes that arrive
    // are bounded too.
    bodyLimit = limit;
    while (HasMoreData()) ReadChunk(body);
    // Refused as it passed the limit, and logged then.
    if (!IsAccepted()) return false;

    // HasMoreData has returned false by now, so status is final.
    switch (status) {
        case HttpDownloadStatus::Complete:
            try {
                tree = ParseJsonText(body.str(), "");
                return true;
            } catch (const boost::property_tree::json_parser_error& error) {
                // The status stays Complete when parsing fails; only the return value tells the
                // caller.
                Log(4, std::string("Invalid json format Response: ") + error.what());
            } catch (const std::exception&) {
                Log(4, "Fatal error reading json response.");
            }
            LogBody(body);
            return false;
        case HttpDownloadStatus::Interrupted:
            Log(4, "Failed to get resources, connection interrupted.");
            return false;
        case HttpDownloadStatus::ConnectionFailed:
            Log(4, "Failed to get resources, connection failed.");
            return false;
        default:
            Log(4, "Failed to get resources. Unknown error.");
            return false;
    }
}

}  // namespace Velmora::UpdateManager
