#include "trust/trusted_publishers.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/processes/module.h"
#include "platform/text/utf8_path.h"
#include "trust/openssl_errors.h"
#include "trust/openssl_pointers.h"
#include "trust/publisher_checks.h"

namespace Velmora::Trust {
namespace {

CertificatePointer ParseCertificate(const Der& der) {
    const unsigned char* next = der.data();
    CertificatePointer certificate(d2i_X509(nullptr, &next, static_cast<long>(der.size())));
    // Bytes after the certificate mean it is not what it claims to be.
    if (next != der.data() + der.size()) return nullptr;
    return certificate;
}

bool ChainsToTrustedPublisher(X509* signer, STACK_OF(X509) * certificates,
                              std::optional<std::int64_t> asOf) {
    const X509StorePointer store = LoadTrustedPublishers(asOf);
    const StoreContextPointer context(X509_STORE_CTX_new());
    return store && context &&
           X509_STORE_CTX_init(context.get(), store.get(), signer, certificates) == 1 &&
           X509_verify_cert(context.get()) == 1;
}

bool CheckCodeSigner(const Der& signer, const std::vector<Der>& certificates,
                     const std::string& digestAlgorithm, const std::string& signatureAlgorithm,
                     std::optional<std::int64_t> asOf) {
    const CertificatePointer signerCertificate = ParseCertificate(signer);
    CertificatesPointer untrusted(sk_X509_new_null());
    if (!signerCertificate || !untrusted) return false;
    for (const Der& der : certificates) {
        CertificatePointer certificate = ParseCertificate(der);
        if (!certificate || sk_X509_push(untrusted.get(), certificate.get()) == 0) return false;
        certificate.release();
    }
    return AreStrongSignatureAlgorithms(OBJ_txt2nid(digestAlgorithm.c_str()),
                                        OBJ_txt2nid(signatureAlgorithm.c_str())) &&
           MaySignCode(signerCertificate.get()) &&
           ChainsToTrustedPublisher(signerCertificate.get(), untrusted.get(), asOf);
}

X509StorePointer LoadBundles(const std::vector<std::filesystem::path>& bundles) {
    X509StorePointer store(X509_STORE_new());
    if (!store) return nullptr;
    for (const std::filesystem::path& bundle : bundles) {
        // OpenSSL takes file names as UTF-8 on every system.
        if (bundle.empty() ||
            X509_STORE_load_file(store.get(), Platform::PathToUtf8(bundle).c_str()) != 1) {
            return nullptr;
        }
    }
    return store;
}

std::optional<std::filesystem::path>& ReplacedTrustedPublishersFile() {
    static std::optional<std::filesystem::path> bundle;
    return bundle;
}

}  // namespace

X509StorePointer LoadTrustedPublishers(std::optional<std::int64_t> asOf) {
    X509StorePointer store = LoadBundles({TrustedPublishersFile()});
    if (!store) return nullptr;
    // The default purpose for signed messages demands the e-mail protection usage, which code
    // signing certificates lack; their own usage is checked on the signers afterwards.
    // Any certificate of the bundle may end a chain, so a publisher's own or intermediate
    // certificate can be trusted without its root.
    if (X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY) != 1 ||
        X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN) != 1) {
        return nullptr;
    }
    if (asOf) {
        X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), static_cast<time_t>(*asOf));
    }
    return store;
}

X509StorePointer LoadTrustedTimestampAuthorities() {
    std::vector<std::filesystem::path> bundles{TrustedPublishersFile()};
    const std::filesystem::path timestamping = TrustedTimestampingFile();
    std::error_code error;
    // The separate bundle is optional; one that is there but cannot be read fails the check.
    if (!timestamping.empty() && std::filesystem::exists(timestamping, error)) {
        bundles.push_back(timestamping);
    }
    if (error) return nullptr;
    // No purpose is set here: the token's check demands the timeStamping usage itself.
    X509StorePointer store = LoadBundles(bundles);
    if (!store || X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN) != 1) {
        return nullptr;
    }
    return store;
}

bool MaySignCode(X509* signer) {
    const std::uint32_t flags = X509_get_extension_flags(signer);
    // Without the extension a certificate would count as fit for every usage.
    if ((flags & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
        return false;
    }
    // A key meant for other work (key agreement, encipherment) must not vouch for code.
    return (flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE) != 0;
}

// SHA-1 and MD5 collisions can be made, so a signature over either proves nothing.
bool IsStrongDigest(int nid) {
    switch (nid) {
        case NID_sha256:
        case NID_sha384:
        case NID_sha512:
        case NID_sha3_256:
        case NID_sha3_384:
        case NID_sha3_512:
            return true;
        default:
            return false;
    }
}

bool AreStrongSignatureAlgorithms(int digestNid, int signatureNid) {
    if (!IsStrongDigest(digestNid)) return false;
    int signatureDigest = NID_undef;
    int key = NID_undef;
    return OBJ_find_sigid_algs(signatureNid, &signatureDigest, &key) != 1 ||
           signatureDigest == NID_undef || IsStrongDigest(signatureDigest);
}

bool IsTrustedCodeSigner(const Der& signer, const std::vector<Der>& certificates,
                         const std::string& digestAlgorithm, const std::string& signatureAlgorithm,
                         std::optional<std::int64_t> asOf) {
    return WithOpenSslErrorsCleared(
        CheckCodeSigner(signer, certificates, digestAlgorithm, signatureAlgorithm, asOf));
}

std::filesystem::path TrustedPublishersFile() {
    if (ReplacedTrustedPublishersFile()) return *ReplacedTrustedPublishersFile();
    const std::filesystem::path configured = Platform::PathFromUtf8(UPDATER_TRUSTED_PUBLISHERS);
    if (configured.is_absolute()) return configured;
    // Never the working folder: whoever starts the updater chooses that one.
    const std::string module = Platform::ModuleFileName();
    if (module.empty()) return {};
    return Platform::PathFromUtf8(module).parent_path() / configured;
}

std::filesystem::path TrustedTimestampingFile() {
    const std::filesystem::path publishers = TrustedPublishersFile();
    if (publishers.empty()) return {};
    return publishers.parent_path() / "trusted-timestamping.pem";
}

void SetTrustedPublishersFile(const std::filesystem::path& bundle) {
    ReplacedTrustedPublishersFile() = bundle;
}

}  // namespace Velmora::Trust
