/*
 * Copies the encoded certificates out of the ROOT and CA system stores, one list for each.
 */
#include "platform/system_certificates.h"
#include "platform/windows_headers_win.h"

// After windows.h, which it needs.
#include <wincrypt.h>

namespace Velmora::Platform {

namespace {

std::vector<std::string> EncodedCertificates(const wchar_t* storeName) {
    std::vector<std::string> certificates;
    // The user's view of a system store also holds the machine's certificates.
    const HCERTSTORE store = CertOpenSystemStoreW(0, storeName);
    // A store that cannot be opened gives the same empty list as an empty one.
    if (store == nullptr) return certificates;
    // The enumeration frees the context handed back to it, so the body must not free it, and a
    // continue leaks nothing. Leaving the loop early would leak the current one.
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr);
         certificate != nullptr; certificate = CertEnumCertificatesInStore(store, certificate)) {
        if ((certificate->dwCertEncodingType & X509_ASN_ENCODING) == 0) continue;
        certificates.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                  certificate->cbCertEncoded);
    }
    CertCloseStore(store, 0);
    return certificates;
}

}  // namespace

SystemCertificates ReadSystemCertificates() {
    return {EncodedCertificates(L"ROOT"), EncodedCertificates(L"CA")};
}

}  // namespace Velmora::Platform
