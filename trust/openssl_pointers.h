#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace Velmora::Trust {

// Owning pointers for the OpenSSL objects the trust code makes: each frees its object the way
// OpenSSL wants it freed.
template <auto free>
struct FreeWith {
    template <typename T>
    void operator()(T* object) const {
        free(object);
    }
};

inline void FreeCertificates(STACK_OF(X509) * certificates) {
    sk_X509_pop_free(certificates, X509_free);
}
// A list whose certificates belong to something else: only the list is freed.
inline void FreeCertificateList(STACK_OF(X509) * certificates) { sk_X509_free(certificates); }

using BioPointer = std::unique_ptr<BIO, FreeWith<&BIO_free>>;
using CmsPointer = std::unique_ptr<CMS_ContentInfo, FreeWith<&CMS_ContentInfo_free>>;
using Pkcs7Pointer = std::unique_ptr<PKCS7, FreeWith<&PKCS7_free>>;
using CertificatePointer = std::unique_ptr<X509, FreeWith<&X509_free>>;
using CertificatesPointer = std::unique_ptr<STACK_OF(X509), FreeWith<&FreeCertificates>>;
using CertificateListPointer = std::unique_ptr<STACK_OF(X509), FreeWith<&FreeCertificateList>>;
using X509StorePointer = std::unique_ptr<X509_STORE, FreeWith<&X509_STORE_free>>;
using StoreContextPointer = std::unique_ptr<X509_STORE_CTX, FreeWith<&X509_STORE_CTX_free>>;
using TimestampInfoPointer = std::unique_ptr<TS_TST_INFO, FreeWith<&TS_TST_INFO_free>>;
using TimePointer = std::unique_ptr<ASN1_TIME, FreeWith<&ASN1_TIME_free>>;
using ObjectPointer = std::unique_ptr<ASN1_OBJECT, FreeWith<&ASN1_OBJECT_free>>;

}  // namespace Velmora::Trust
