#pragma once

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>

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
    RequestHandler(const Catalog& catalog, const PermalinkBase& permalinkBase);
    void handleRequest(::Poco::Net::HTTPServerRequest& request,
                       ::Poco::Net::HTTPServerResponse& response) override;

private:
    void AnswerQuery(const std::string& path, ::Poco::Net::HTTPServerRequest& request,
                     ::Poco::Net::HTTPServerResponse& response);
    void ServeFile(const std::string& path, ::Poco::Net::HTTPServerRequest& request,
                   ::Poco::Net::HTTPServerResponse& response);

    const Catalog& catalog;
    const PermalinkBase& permalinkBase;
};

class RequestHandlerFactory : public ::Poco::Net::HTTPRequestHandlerFactory {
public:
    RequestHandlerFactory(const Catalog& catalog, PermalinkBase permalinkBase);
    ::Poco::Net::HTTPRequestHandler* createRequestHandler(
        const ::Poco::Net::HTTPServerRequest& request) override;

private:
    const Catalog& catalog;
    const PermalinkBase permalinkBase;
};

}  // namespace Velmora::ResourcesServer
