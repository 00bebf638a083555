#include "updatemanager/src/download/ProxySession.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>

namespace Velmora::UpdateManager {

namespace {

using ::Poco::Net::HTTPClientSession;
using ::Poco::Net::StreamSocket;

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

// What an earlier connection of session left unread must not pass for the start of the next
// one's answer; the network library forgets it when it connects the session itself.
void ForgetUnread(::Poco::Net::HTTPSession& session) {
    ::Poco::Buffer<char> unread(0);
    session.drainBuffer(unread);
}

// A plain socket with the time-outs the network library would give it, made through the
// watchdog: the watch covers it from its first byte on, and the connection attempt ends within
// the time left.
StreamSocket ConnectWatched(const ::Poco::Net::SocketAddress& address, ::Poco::Timespan timeout,
                            SocketWatchdog& watchdog) {
    StreamSocket socket = watchdog.Connect(address, timeout);
    socket.setReceiveTimeout(timeout);
    socket.setSendTimeout(timeout);
    socket.setNoDelay(true);
    return socket;
}

class WatchedHttpSession : public HTTPClientSession {
public:
    WatchedHttpSession(const std::string& host, std::uint16_t port, SocketWatchdog& watchdog)
        : HTTPClientSession(host, port), watchdog(watchdog) {}

protected:
    void connect(const ::Poco::Net::SocketAddress& address) override {
        ForgetUnread(*this);
        attachSocket(ConnectWatched(address, getTimeout(), watchdog));
    }

private:
    SocketWatchdog& watchdog;
};

// TLS on a plain socket made and watched here, directly or through a CONNECT tunnel; the
// handshake is then made on it, with the context's checks of the host name. The network library
// can make the tunnel itself, but it drops the status code of a refusal, which the log must tell
// (407 above all), and it watches neither socket.
class WatchedHttpsSession : public ::Poco::Net::HTTPSClientSession {
public:
    WatchedHttpsSession(const std::string& host, std::uint16_t port,
                        std::optional<ProxyServer> proxy, SocketWatchdog& watchdog)
        : HTTPSClientSession(host, port,
                             ::Poco::Net::SSLManager::instance().defaultClientContext()),
          proxy(std::move(proxy)),
          watchdog(watchdog),
          context(::Poco::Net::SSLManager::instance().defaultClientContext()) {
        // Makes the session connect to the proxy's address, never resolve the target's.
        if (this->proxy) setProxyConfig(ConfigFor(*this->proxy));
    }

protected:
    void connect(const ::Poco::Net::SocketAddress& address) override {
        ForgetUnread(*this);
        const StreamSocket plain =
            proxy ? Tunnel() : ConnectWatched(address, getTimeout(), watchdog);
        attachSocket(::Poco::Net::SecureStreamSocket::attach(plain, getHost(), context));
    }

private:
    StreamSocket Tunnel() {
        WatchedHttpSession tunnel(proxy->host, proxy->port, watchdog);
        tunnel.setTimeout(getTimeout());
        tunnel.setKeepAlive(true);
        const std::string target = Authority(getHost(), getPort());
        ::Poco::Net::HTTPRequest request(::Poco::Net::HTTPRequest::HTTP_CONNECT, target,
                                         ::Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost(target);
        if (proxy->HasCredentials()) {
            ::Poco::Net::HTTPBasicCredentials(proxy->username, proxy->password)
                .proxyAuthenticate(request);
        }
        ::Poco::Net::HTTPResponse answer;
        try {
            tunnel.sendRequest(request);
            tunnel.receiveResponse(answer);
        } catch (const ::Poco::Exception&) {
            if (!watchdog.Fired()) throw;
            throw ProxyError("The proxy " + proxy->ForLog() + " did not answer for the tunnel to " +
                             target + ": the head of the answer did not come within " +
                             std::to_string(watchdog.AllowedMilliseconds()) + " ms.");
        }
        const int status = answer.getStatus();
        if (status < 200 || status > 299) {
            throw ProxyError(
                ProxyRefusalText(*proxy, "the tunnel to " + target, status, answer.getReason()));
        }
        return tunnel.detachSocket();
    }

    const std::optional<ProxyServer> proxy;
    SocketWatchdog& watchdog;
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

std::unique_ptr<HTTPClientSession> MakeSession(bool secure, const std::string& host,
                                               std::uint16_t port,
                                               const std::optional<ProxyServer>& proxy,
                                               SocketWatchdog& watchdog) {
    if (secure) return std::make_unique<WatchedHttpsSession>(host, port, proxy, watchdog);
    auto session = std::make_unique<WatchedHttpSession>(host, port, watchdog);
    if (proxy) session->setProxyConfig(ConfigFor(*proxy));
    return session;
}

}  // namespace Velmora::UpdateManager
