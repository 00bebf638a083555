#pragma once

#include <optional>
#include <string>

namespace Velmora::Platform {

// The current user's proxy settings, as the system keeps them. The texts are handed over as
// written there and parsed by the caller.
struct SystemProxySettings {
    // "host:port" for every scheme, or per scheme as "http=host:port;https=host:port".
    std::string proxyServer;
    // Hosts reached directly, ";"-separated: names with "*" wildcards, and "<local>" for names
    // without a dot.
    std::string bypassList;
    // The settings name an automatic configuration script or ask for auto-detection.
    bool automatic = false;
};

// Nothing when the system keeps no proxy settings for the user: always on POSIX, where the
// environment variables are the convention. Any thread; reads the user's settings (blocks
// briefly).
std::optional<SystemProxySettings> ReadSystemProxySettings();

}  // namespace Velmora::Platform
