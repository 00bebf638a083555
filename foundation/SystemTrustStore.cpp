#include "foundation/SystemTrustStore.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace Velmora::Poco {

namespace {

int Add(X509_STORE* store, const std::vector<std::string>& certificates, bool anchors) {
    int added = 0;
    for (const std::string& der : certificates) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        if (certificate == nullptr) continue;
        const bool selfIssued = (X509_get_extension_flags(certificate) & EXFLAG_SI) != 0;
        if ((anchors || !selfIssued) && X509_STORE_add_cert(store, certificate) == 1) ++added;
        X509_free(certificate);
    }
    return added;
}

}  // namespace

int AddSystemCertificates(X509_STORE* store, const Platform::SystemCertificates& certificates) {
    const int added =
        Add(store, certificates.roots, true) + Add(store, certificates.intermediates, false);
    // A certificate that did not parse leaves its reason in the thread's error queue, where the
    // next TLS call would find it.
    ERR_clear_error();
    return added;
}

}  // namespace Velmora::Poco
