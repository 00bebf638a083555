/*
 * Answers GET requests from the catalog by two routes: JSON descriptions under kQueryPrefix and
 * file contents under kFilesPrefix. handleRequest picks the route from the path without its query
 * string. AnswerQuery splits the path and lets BuildResourcesAnswer write the body, while
 * ServeFile looks the file up, applies a Range header and streams the bytes through CopyPart. The
 * factory makes a new handler for each request from the same catalog, permalink base and rate.
 * Status and headers must be complete before a body is sent, since they go out ahead of it.
 */
#include "tools/resources-server/RequestHandler.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "tools/resources-server/ByteRange.h"
#include "tools/resources-server/ResourcesAnswer.h"

namespace Velmora::ResourcesServer {

namespace {

using ::Poco::Net::HTTPRequest;
using ::Poco::Net::HTTPResponse;
using ::Poco::Net::HTTPServerRequest;
using ::Poco::Net::HTTPServerResponse;

const std::string kQueryPrefix = "/api/resources/";

void SendText(HTTPServerResponse& response, HTTPResponse::HTTPStatus status,
              const std::string& contentType, const std::string& body) {
    response.setStatusAndReason(status);
    response.setContentType(contentType);
    // sendBuffer also sets the content length and sends the headers, so it comes last.
    response.sendBuffer(body.data(), body.size());
}

void SendStatus(HTTPServerResponse& response, HTTPResponse::HTTPStatus status) {
    SendText(response, status, "text/plain", HTTPResponse::getReasonForStatus(status) + "\n");
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Decoding after splitting keeps an encoded '/' inside its segment.
std::vector<std::string> DecodedSegments(const std::string& rawPath) {
    // Empty segments are kept so that an empty id list cannot shift the others.
    std::vector<std::string> segments;
    for (const std::string& raw : ::Poco::StringTokenizer(rawPath, "/")) {
        std::string decoded;
        ::Poco::URI::decode(raw, decoded);
        segments.push_back(decoded);
    }
    return segments;
}

// Sends `length` bytes of `in`; at a limited rate, in chunks of a tenth of a second's worth, each
// sent once the bytes before it have had their time.
void CopyPart(std::istream& in, std::ostream& out, std::uint64_t length,
              std::uint64_t bytesPerSecond) {
    char buffer[64 * 1024];
    // A small rate still moves one byte at a time: 5 / 10 is 0, raised to 1. A large one is cut to
    // the buffer's size, which read() must not exceed.
    const std::uint64_t chunkSize =
        bytesPerSecond == 0 ? sizeof buffer
                            : std::clamp<std::uint64_t>(bytesPerSecond / 10, 1, sizeof buffer);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    while (length > 0 && in && out) {
        if (bytesPerSecond != 0) {
            // Waits are measured from the start, not from the last chunk, so time spent on reading
            // and sending does not add up. At 100000 bytes per second the chunk is 10000, and the
            // second one goes out no earlier than 100 ms after the start.
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(sent * 1000000 / bytesPerSecond));
        }
        const std::streamsize chunk =
            static_cast<std::streamsize>(std::min<std::uint64_t>(length, chunkSize));
        in.read(buffer, chunk);
        out.write(buffer, in.gcount());
        // Without the flush a chunk could wait in the stream's buffer and the pacing would not
        // reach the client.
        out.flush();
        // Counts what was read, not what was asked for. A short read also sets the fail state that
        // ends the loop.
        length -= static_cast<std::uint64_t>(in.gcount());
        sent += static_cast<std::uint64_t>(in.gcount());
    }
}

}  // namespace

RequestHandler::RequestHandler(const Catalog& catalog, const PermalinkBase& permalinkBase,
                               std::uint64_t bytesPerSecond)
    : catalog(catalog), permalinkBase(permalinkBase), bytesPerSecond(bytesPerSecond) {}

void RequestHandler::handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) {
    if (request.getMethod() != HTTPRequest::HTTP_GET) {
        return SendStatus(response, HTTPResponse::HTTP_METHOD_NOT_ALLOWED);
    }
    const std::string& target = request.getURI();
    const std::string path = target.substr(0, target.find('?'));
    // Both routes decode the path before sending anything, so a broken escape can still be
    // answered with 400.
    try {
        if (StartsWith(path, kQueryPrefix)) return AnswerQuery(path, request, response);
        if (StartsWith(path, kFilesPrefix)) return ServeFile(path, request, response);
    } catch (const ::Poco::SyntaxException&) {  // a broken percent escape
        return SendStatus(response, HTTPResponse::HTTP_BAD_REQUEST);
    }
    SendStatus(response, HTTPResponse::HTTP_NOT_FOUND);
}

// /api/resources/<type>/<ids>/<platform>/latest; every platform gets the same catalog.
void RequestHandler::AnswerQuery(const std::string& path, HTTPServerRequest& request,
                                 HTTPServerResponse& response) {
    const std::vector<std::string> segments = DecodedSegments(path.substr(kQueryPrefix.size()));
    if (segments.size() != 4 || segments[3] != "latest") {
        return SendStatus(response, HTTPResponse::HTTP_NOT_FOUND);
    }
    std::string baseUrl = permalinkBase.baseUrl;
    if (baseUrl.empty()) {
        // Links then lead back to the name the client used; without a Host header the server's own
        // address for this request stands in.
        const std::string host =
            request.has("Host") ? request.getHost() : request.serverAddress().toString();
        baseUrl = permalinkBase.scheme + "://" + host;
    }
    SendText(response, HTTPResponse::HTTP_OK, "application/json",
             BuildResourcesAnswer(catalog, segments[0], segments[1], baseUrl));
}

// Only files the catalog names can be found, so no path outside the folder is ever opened.
void RequestHandler::ServeFile(const std::string& path, HTTPServerRequest& request,
                               HTTPServerResponse& response) {
    std::string relativePath;
    ::Poco::URI::decode(path.substr(kFilesPrefix.size()), relativePath);
    // The path was decoded as one piece, unlike a query path, so "a%2Fb" finds the catalog's
    // "a/b". The text must equal the normalised path.
    const CatalogFile* file = catalog.FindFile(relativePath);
    if (!file) return SendStatus(response, HTTPResponse::HTTP_NOT_FOUND);
    // Opened before any header is set, so a file removed since loading gives 404.
    std::ifstream in(file->absolutePath, std::ios::binary);
    if (!in) return SendStatus(response, HTTPResponse::HTTP_NOT_FOUND);

    const RangeRequest range = InterpretRange(request.get("Range", ""), file->size);
    response.set("Accept-Ranges", "bytes");
    if (range.kind == RangeRequest::Kind::Unsatisfiable) {
        response.set("Content-Range", "bytes */" + std::to_string(file->size));
        return SendText(response, HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE, "text/plain",
                        "");
    }
    // For an empty file last wraps to the largest value, so the length below tests the size first
    // and gives 0.
    ByteRange part{0, file->size - 1};
    if (range.kind == RangeRequest::Kind::Partial) {
        part = range.range;
        response.setStatusAndReason(HTTPResponse::HTTP_PARTIAL_CONTENT);
        response.set("Content-Range", "bytes " + std::to_string(part.first) + "-" +
                                          std::to_string(part.last) + "/" +
                                          std::to_string(file->size));
    }
    // Both ends are inclusive: 100 to 199 is 100 bytes.
    const std::uint64_t length = file->size == 0 ? 0 : part.last - part.first + 1;
    response.setContentType("application/octet-stream");
    response.setContentLength64(static_cast<::Poco::Int64>(length));
    in.seekg(static_cast<std::streamoff>(part.first));
    CopyPart(in, response.send(), length, bytesPerSecond);
}

RequestHandlerFactory::RequestHandlerFactory(const Catalog& catalog, PermalinkBase permalinkBase,
                                             std::uint64_t bytesPerSecond)
    : catalog(catalog), permalinkBase(std::move(permalinkBase)), bytesPerSecond(bytesPerSecond) {}

::Poco::Net::HTTPRequestHandler* RequestHandlerFactory::createRequestHandler(
    const HTTPServerRequest&) {
    // Poco's server takes ownership of the handler and deletes it after the request.
    return new RequestHandler(catalog, permalinkBase, bytesPerSecond);
}

}  // namespace Velmora::ResourcesServer
