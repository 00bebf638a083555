#include "foundation/SSLContextInitializer.h"

#include <Poco/Crypto/OpenSSLInitializer.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/PrivateKeyFactory.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/TemporaryFile.h>
#include <openssl/ssl.h>

#include <fstream>
#include <stdexcept>

#include "foundation/CLog.h"
#include "foundation/SystemTrustStore.h"
#include "foundation/TlsHandlers.h"
#include "foundation/TrustedCertificates.h"
#include "platform/text/utf8_path.h"

namespace Velmora::Poco {

namespace {

const std::string initChannel = "init";
const std::string factoryName = "MyEmptyPassphraseHandler";

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, initChannel); }

// Where OpenSSL does not read the system's stores (Windows), the context trusts what the system
// trusts; SSL_CERT_FILE and SSL_CERT_DIR still count through the default paths.
void TrustSystemCertificates(::Poco::Net::Context& context) {
    const Platform::SystemCertificates system = Platform::ReadSystemCertificates();
    if (system.roots.empty() && system.intermediates.empty()) return;
    const int added = AddSystemCertificates(SSL_CTX_get_cert_store(context.sslContext()), system);
    Log(0, " Trusting " + std::to_string(added) + " certificates of the system's stores");
}

// Writes the program's own roots into a temporary file for the context to load; the file is
// gone once the context holds them. Without roots of its own the system's store suffices.
::Poco::Net::Context::Ptr CreateClientContext() {
    ::Poco::Net::Context::Params params;
    params.verificationMode = ::Poco::Net::Context::VERIFY_STRICT;
    params.verificationDepth = 9;
    params.loadDefaultCAs = true;
    params.cipherList = "ALL:!ADH:!aNULL:!eNULL:!LOW:!EXP:!MD5:@STRENGTH";

    const std::vector<std::string>& roots = TrustedCertificates();
    ::Poco::TemporaryFile rootsFile;
    if (!roots.empty()) {
        Log(0, " Writing the trusted certificates to " + rootsFile.path());
        std::ofstream out(Platform::PathFromUtf8(rootsFile.path()), std::ios::trunc);
        if (!out) {
            throw std::runtime_error("Cannot write the trusted certificates to " +
                                     rootsFile.path());
        }
        for (const std::string& root : roots) out << root << "\n";
        out.close();
        params.caLocation = rootsFile.path();
    }
    ::Poco::Net::Context::Ptr context =
        new ::Poco::Net::Context(::Poco::Net::Context::TLS_CLIENT_USE, params);
    context->requireMinimumProtocol(::Poco::Net::Context::PROTO_TLSV1_2);
    TrustSystemCertificates(*context);
    return context;
}

}  // namespace

SSLContextInitializer::SSLContextInitializer() {
    // A statically linked network library on Windows starts the system's sockets only when
    // asked; elsewhere this does nothing.
    ::Poco::Net::initializeNetwork();
    ::Poco::Crypto::OpenSSLInitializer::initialize();
    ::Poco::Net::SSLManager& manager = ::Poco::Net::SSLManager::instance();
    if (manager.privateKeyFactoryMgr().hasFactory(factoryName)) return;

    Log(0, " Setting up the TLS client context");
    ::Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr passphraseHandler(
        new MyEmptyPassphraseHandler(false));
    ::Poco::Net::SSLManager::InvalidCertificateHandlerPtr certificateHandler(
        new MyRejectCertificateHandler(false));
    manager.initializeClient(passphraseHandler, certificateHandler, nullptr);
    manager.privateKeyFactoryMgr().setFactory(
        factoryName, new ::Poco::Net::PrivateKeyFactoryImpl<MyEmptyPassphraseHandler>());

    manager.initializeClient(passphraseHandler, certificateHandler, CreateClientContext());
    Log(1, " TLS client context ready");
}

// Only the library reference is released: shutting the TLS manager down as well would take the
// shared set-up away from every other instance still alive.
SSLContextInitializer::~SSLContextInitializer() {
    ::Poco::Crypto::OpenSSLInitializer::uninitialize();
    ::Poco::Net::uninitializeNetwork();
}

}  // namespace Velmora::Poco
