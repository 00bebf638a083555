#pragma once

#include <Poco/Net/HTTPClientSession.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "updatemanager/src/download/HeadDeadline.h"
#include "updatemanager/src/download/ProxySettings.h"

namespace Velmora::UpdateManager {

// A proxy refused the request or cannot be used; what() is the log line, which names the proxy
// without credentials.
class ProxyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The line for a proxy that answered status instead of serving what ("the request", "the
// tunnel to host:port").
std::string ProxyRefusalText(const ProxyServer& proxy, const std::string& what, int status,
                             const std::string& reason);

// A session for host:port, through proxy when one is given: plain requests go to the proxy
// with the absolute URI; a TLS session first asks the proxy for a CONNECT tunnel and throws
// ProxyError when the proxy refuses it or has not answered when the watchdog fires. Each socket
// it connects is handed to watchdog (which must outlive the session) as soon as it exists, its
// connection attempt bounded by the watch's time left. HTTPS uses the process's default client
// context.
std::unique_ptr<::Poco::Net::HTTPClientSession> MakeSession(bool secure, const std::string& host,
                                                            std::uint16_t port,
                                                            const std::optional<ProxyServer>& proxy,
                                                            SocketWatchdog& watchdog);

}  // namespace Velmora::UpdateManager
