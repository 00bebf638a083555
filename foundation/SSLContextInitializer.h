#pragma once

namespace Velmora::Poco {

// Prepares, once per process, the TLS client context that every HTTPS request uses: TLS 1.2 or
// newer, no anonymous, null or weak ciphers, the server's certificate verified against the
// system's roots (OpenSSL's default store, which SSL_CERT_FILE and SSL_CERT_DIR move; on
// Windows also the system's ROOT store, with its CA store for intermediates) and the program's
// own, with its host name checked even on loopback addresses; an empty passphrase for private
// keys; failed certificates logged and rejected.
// Later instances share the first set-up. Construct on one thread; throws std::runtime_error
// when the temporary file of trusted certificates cannot be written.
class SSLContextInitializer {
public:
    SSLContextInitializer();
    virtual ~SSLContextInitializer();

    SSLContextInitializer(const SSLContextInitializer&) = delete;
    SSLContextInitializer& operator=(const SSLContextInitializer&) = delete;
};

}  // namespace Velmora::Poco
