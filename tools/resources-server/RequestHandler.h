#pragma once

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <cstdint>
#include <string>

#include "tools/resources-server/Catalog.h"

namespace Velmora::ResourcesServer {

// How permalinks are built: from the fixed base URL, or when that is empty from the scheme and
// the Host header of each request.
struct PermalinkBase {
    std::string baseUrl;
    std::string scheme;
};

// Answers resources queries and serves the catalog's files; nothing else is reachable.
class RequestHandler : public ::Poco::Net::HTTPRequestHandler {
public:
    // Files go out at most `bytesPerSecond` fast, or as fast as they can when it is 0.
    RequestHandler(const Catalog& catalog, const PermalinkBase& permalinkBase,
                   std::uint64_t bytesPerSecond);
    void handleRequest(::Poco::Net::HTTPServerRequest& request,
                       ::Poco::Net::HTTPServerResponse& response) override;

private:
    void AnswerQuery(const std::string& path, ::Poco::Net::HTTPServerRequest& request,
                     ::Poco::Net::HTTPServerResponse& response);
    void ServeFile(const std::string& path, ::Poco::Net::HTTPServerRequest& request,
                   ::Poco::Net::HTTPServerResponse& response);

    const Catalog& catalog;
    const PermalinkBase& permalinkBase;
    const std::uint64_t bytesPerSecond;
};

class RequestHandlerFactory : public ::Poco::Net::HTTPRequestHandlerFactory {
public:
    RequestHandlerFactory(const Catalog& catalog, PermalinkBase permalinkBase,
                          std::uint64_t bytesPerSecond);
    ::Poco::Net::HTTPRequestHandler* createRequestHandler(
        const ::Poco::Net::HTTPServerRequest& request) override;

private:
    const Catalog& catalog;
    const PermalinkBase permalinkBase;
    const std::uint64_t bytesPerSecond;
};

}  // namespace Velmora::ResourcesServer
