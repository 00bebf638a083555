/*
 * Copies the system's root and intermediate certificates out as DER strings. One helper runs once
 * per store name and merges the user's and the machine's store of that name. The results own their
 * bytes, so they outlive the store handles.
 */
#include <set>

#include "platform/system/system_certificates.h"
#include "platform/system/windows_headers_win.h"

// After windows.h, which it needs.
#include <wincrypt.h>

namespace Velmora::Platform {

namespace {

std::vector<std::string> EncodedCertificates(const wchar_t* storeName) {
    std::vector<std::string> certificates;
    std::set<std::string> seen;
    // Windows' view of a user's store takes in the machine's; Wine's does not, so both are read.
    for (const DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        const HCERTSTORE store = CertOpenStore(
            CERT_STORE_PROV_SYSTEM_W, 0, 0,
            location | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, storeName);
        if (store == nullptr) continue;
        // Each call frees the context passed in, so a full pass leaves none to free before the
        // store closes.
        for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr);
             certificate != nullptr;
             certificate = CertEnumCertificatesInStore(store, certificate)) {
            if ((certificate->dwCertEncodingType & X509_ASN_ENCODING) == 0) continue;
            std::string der(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                            certificate->cbCertEncoded);
            // A certificate present in both locations is added once; insert copies der, which
            // leaves it intact for the move.
            if (seen.insert(der).second) certificates.push_back(std::move(der));
        }
        CertCloseStore(store, 0);
    }
    return certificates;
}

}  // namespace

SystemCertificates ReadSystemCertificates() {
    return {EncodedCertificates(L"ROOT"), EncodedCertificates(L"CA")};
}

}  // namespace Velmora::Platform
