#pragma once

#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>

namespace Velmora::Poco {

// Answers every private-key passphrase request with the empty passphrase: no prompt, no file.
class MyEmptyPassphraseHandler : public ::Poco::Net::PrivateKeyPassphraseHandler {
public:
    explicit MyEmptyPassphraseHandler(bool onServerSide = false);
    void onPrivateKeyRequested(const void* sender, std::string& privateKey) override;
};

// Called only for a server certificate that failed verification: logs who it names and when it
// is valid, then rejects it, so the handshake fails.
class MyRejectCertificateHandler : public ::Poco::Net::InvalidCertificateHandler {
public:
    explicit MyRejectCertificateHandler(bool onServerSide = false);
    void onInvalidCertificate(const void* sender,
                              ::Poco::Net::VerificationErrorArgs& errorCert) override;
};

}  // namespace Velmora::Poco
