/*
 * Owns the running HTTP or HTTPS server for one catalog: the constructor opens the socket, hands
 * the catalog to the request handler factory and starts listening, and the destructor stops it.
 */
#include "tools/resources-server/CatalogServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "tools/resources-server/RequestHandler.h"

namespace Velmora::ResourcesServer {

namespace {

bool UsesTls(const ServerOptions& options) { return !options.certificateFile.empty(); }

::Poco::Net::ServerSocket OpenSocket(const ServerOptions& options) {
    const ::Poco::Net::SocketAddress address(options.host, options.port);
    if (!UsesTls(options)) return ::Poco::Net::ServerSocket(address);
    ::Poco::Net::Context::Ptr context = new ::Poco::Net::Context(
        ::Poco::Net::Context::TLS_SERVER_USE, options.keyFile.string(),
        options.certificateFile.string(), "", ::Poco::Net::Context::VERIFY_NONE);
    // A Poco socket is a handle to a shared implementation, so the secure one keeps its TLS
    // behaviour when returned as a plain ServerSocket.
    return ::Poco::Net::SecureServerSocket(address, 64, context);
}

}  // namespace

CatalogServer::CatalogServer(Catalog catalogToServe, const ServerOptions& options)
    : catalog(std::move(catalogToServe)),
      scheme(UsesTls(options) ? "https" : "http"),
      host(options.host) {
    ::Poco::Net::HTTPServerParams::Ptr params = new ::Poco::Net::HTTPServerParams;
    params->setKeepAlive(true);
    // The factory is given the catalog member, not the constructor's argument, which has been
    // moved from. HTTPServer takes ownership of the factory.
    server = std::make_unique<::Poco::Net::HTTPServer>(
        new RequestHandlerFactory(catalog, PermalinkBase{options.baseUrl, scheme},
                                  options.bytesPerSecond),
        OpenSocket(options), params);
    server->start();
}

CatalogServer::~CatalogServer() { server->stopAll(true); }

// Asks the running server, so a configured port of 0 shows here as the port actually bound.
std::uint16_t CatalogServer::Port() const { return server->port(); }

std::string CatalogServer::Url() const {
    return scheme + "://" + host + ":" + std::to_string(Port());
}

}  // namespace Velmora::ResourcesServer
