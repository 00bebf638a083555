#pragma once

#include <Poco/Net/HTTPServer.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tools/resources-server/Catalog.h"

namespace Velmora::ResourcesServer {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0 picks a free port
    std::string baseUrl;     // empty: permalinks follow each request's Host header
    // HTTPS when both are given.
    std::filesystem::path certificateFile;
    std::filesystem::path keyFile;
    // Files go out at most this fast (bytes per second), as over a slow line; 0: no limit.
    std::uint64_t bytesPerSecond = 0;
};

// Serves a catalog over HTTP or HTTPS. Listening when the constructor returns (throws a
// ::Poco::Exception when the address or the certificate cannot be used); stops in the destructor.
class CatalogServer {
public:
    CatalogServer(Catalog catalog, const ServerOptions& options);
    ~CatalogServer();
    CatalogServer(const CatalogServer&) = delete;
    CatalogServer& operator=(const CatalogServer&) = delete;

    std::uint16_t Port() const;
    // scheme://host:port
    std::string Url() const;

private:
    const Catalog catalog;
    const std::string scheme;
    const std::string host;
    std::unique_ptr<::Poco::Net::HTTPServer> server;
};

}  // namespace Velmora::ResourcesServer
