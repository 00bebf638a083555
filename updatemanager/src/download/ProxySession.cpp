#include "updatemanager/src/download/ProxySession.h"

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>

#include "updatemanager/src/download/HeadDeadline.h"

namespace Velmora::UpdateManager {

namespace {

using ::Poco::Net::HTTPClientSession;

std::string Authority(const std::string& host, std::uint16_t port) {
    const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return shown + ":" + std::to_string(port);
}

HTTPClientSession::ProxyConfig ConfigFor(const ProxyServer& proxy) {
    HTTPClientSession::ProxyConfig config;
    config.host = proxy.host;
    config.port = proxy.port;
    config.username = proxy.username;
    config.password = proxy.password;
    // The network library would otherwise send empty basic credentials to every proxy.
    config.authMethod = proxy.HasCredentials() ? HTTPClientSession::PROXY_AUTH_HTTP_BASIC
                                               : HTTPClientSession::PROXY_AUTH_NONE;
    return config;
}

// TLS through a CONNECT tunnel. The network library can make the tunnel itself, but it drops
// the status code of a refusal, which the log must tell (407 above all).
class TunnelledHttpsSession : public ::Poco::Net::HTTPSClientSession {
public:
    TunnelledHttpsSession(const std::string& host, std::uint16_t port, ProxyServer proxy,
                          const std::chrono::steady_clock::time_point& answerDue)
        : HTTPSClientSession(host, port,
                             ::Poco::Net::SSLManager::instance().defaultClientContext()),
          proxy(std::move(proxy)),
          answerDue(answerDue),
          context(::Poco::Net::SSLManager::instance().defaultClientContext()) {
        // Makes the session connect to the proxy's address, never resolve the target's.
        setProxyConfig(ConfigFor(this->proxy));
    }

protected:
    void connect(const ::Poco::Net::SocketAddress&) override {
        HTTPClientSession tunnel(proxy.host, proxy.port, HTTPClientSession::ProxyConfig());
        tunnel.setTimeout(getTimeout());
        tunnel.setKeepAlive(true);
        const std::string target = Authority(getHost(), getPort());
        ::Poco::Net::HTTPRequest request(::Poco::Net::HTTPRequest::HTTP_CONNECT, target,
                                         ::Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost(target);
        if (proxy.HasCredentials()) {
            ::Poco::Net::HTTPBasicCredentials(proxy.username, proxy.password)
                .proxyAuthenticate(request);
        }
        tunnel.sendRequest(request);
        ::Poco::Net::HTTPResponse answer;
        try {
            ReceiveHeadBy(tunnel, answer, answerDue);
        } catch (const HeadTooSlow& slow) {
            throw ProxyError("The proxy " + proxy.ForLog() + " did not answer for the tunnel to " +
                             target + ": " + slow.what() + ".");
        }
        const int status = answer.getStatus();
        if (status < 200 || status > 299) {
            throw ProxyError(
                ProxyRefusalText(proxy, "the tunnel to " + target, status, answer.getReason()));
        }
        attachSocket(
            ::Poco::Net::SecureStreamSocket::attach(tunnel.detachSocket(), getHost(), context));
    }

private:
    const ProxyServer proxy;
    const std::chrono::steady_clock::time_point& answerDue;
    const ::Poco::Net::Context::Ptr context;
};

}  // namespace

std::string ProxyRefusalText(const ProxyServer& proxy, const std::string& what, int status,
                             const std::string& reason) {
    const std::string line = "The proxy " + proxy.ForLog() + " refused " + what + ": ";
    if (status == 407) {
        return line + "407 Proxy Authentication Required (credentials " +
               (proxy.HasCredentials() ? "wrong" : "missing") + ").";
    }
    return line + std::to_string(status) + " " + reason + ".";
}

std::unique_ptr<HTTPClientSession> MakeSession(
    bool secure, const std::string& host, std::uint16_t port,
    const std::optional<ProxyServer>& proxy,
    const std::chrono::steady_clock::time_point& answerDue) {
    if (secure && proxy) {
        return std::make_unique<TunnelledHttpsSession>(host, port, *proxy, answerDue);
    }
    if (secure) {
        return std::make_unique<::Poco::Net::HTTPSClientSession>(
            host, port, ::Poco::Net::SSLManager::instance().defaultClientContext());
    }
    auto session = std::make_unique<HTTPClientSession>(host, port);
    if (proxy) session->setProxyConfig(ConfigFor(*proxy));
    return session;
}

}  // namespace Velmora::UpdateManager
