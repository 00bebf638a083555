#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/system/system_proxy.h"

namespace Velmora::UpdateManager {

// A proxy spoken to in plain HTTP: requests for http:// URLs go to it whole, https:// ones
// through a CONNECT tunnel. The credentials, when given, go to it as basic authentication.
struct ProxyServer {
    std::string host;
    std::uint16_t port = 80;
    std::string username;
    std::string password;

    bool HasCredentials() const { return !username.empty() || !password.empty(); }
    // "http://host:port": the only way a log line names a proxy, so no credential shows.
    std::string ForLog() const;
    bool operator==(const ProxyServer& other) const;
    bool operator!=(const ProxyServer& other) const { return !(*this == other); }
};

// Reads "http://user:pass@host:port", "host:port" or "host" (port 80, the usual default for
// an http:// proxy); user and password are percent-decoded. Nothing for another scheme, an
// https:// proxy included, or a malformed text; problem then says why, without credentials.
std::optional<ProxyServer> ParseProxyUrl(const std::string& text, std::string& problem);

// Whether a no_proxy list sends host:port directly: comma-separated entries, each a host
// that matches itself and its sub-hosts (a leading "." changes nothing), an IP literal that
// matches only itself, either one with ":port" to match that port only, or "*" for every
// host. Case does not matter.
bool NoProxyMatches(const std::string& list, const std::string& host, std::uint16_t port);

// The entry of the system's proxy text that serves the scheme: the text itself when it names
// one proxy for all, else its "http=" or "https=" entry; empty when there is none.
std::string SystemProxyFor(const std::string& proxyServer, bool secure);

// Whether the system's bypass list sends host directly: ";"-separated names with "*"
// wildcards, and "<local>" for a name without a dot. Case does not matter.
bool SystemBypassMatches(const std::string& bypassList, const std::string& host);

// Where the proxy settings come from; an empty text means the variable is not set.
struct ProxySources {
    std::string httpProxy;   // http_proxy
    std::string httpsProxy;  // https_proxy, else HTTPS_PROXY
    std::string noProxy;     // no_proxy, else NO_PROXY
    std::optional<Platform::SystemProxySettings> system;
};

// The environment variables as they are now and the user's system settings.
ProxySources CurrentProxySources();

struct ProxyChoice {
    enum class Route {
        Direct,    // no proxy is set for this scheme
        Proxy,     // through server
        Bypassed,  // a proxy is set, but its bypass list names the host
        Refused,   // the proxy set cannot be used safely: send nothing
    };
    Route route = Route::Direct;
    ProxyServer server;
    // What the log says about the choice; empty when there is nothing to say.
    std::string note;
};

// The scheme's variable, with no_proxy, when it is set; else the system settings with their
// bypass list.
ProxyChoice ChooseProxy(const ProxySources& sources, bool secure, const std::string& host,
                        std::uint16_t port);

}  // namespace Velmora::UpdateManager
