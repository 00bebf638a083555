#include "trust/signature_timestamp.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "trust/openssl_pointers.h"
#include "trust/publisher_checks.h"

namespace Velmora::Trust {
namespace {

// A token holds one certificate chain and a few fields; anything much larger is not one.
constexpr std::size_t kMaxTokenSize = 64 * 1024;

Pkcs7Pointer ParseToken(const Der& der) {
    if (der.empty() || der.size() > kMaxTokenSize) return nullptr;
    const unsigned char* next = der.data();
    Pkcs7Pointer token(d2i_PKCS7(nullptr, &next, static_cast<long>(der.size())));
    if (next != der.data() + der.size()) return nullptr;
    return token;
}

// The imprint must be a strong digest of exactly this signature, so that a token cannot be
// moved from another signed file.
bool CoversSignature(TS_TST_INFO* info, const Der& signatureValue) {
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
    if (imprint == nullptr) return false;
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
    const int nid = OBJ_obj2nid(algorithm);
    const EVP_MD* digest = EVP_get_digestbynid(nid);
    const ASN1_OCTET_STRING* expected = TS_MSG_IMPRINT_get_msg(imprint);
    unsigned char actual[EVP_MAX_MD_SIZE];
    unsigned int actualSize = 0;
    return IsStrongDigest(nid) && digest != nullptr && expected != nullptr &&
           EVP_Digest(signatureValue.data(), signatureValue.size(), actual, &actualSize, digest,
                      nullptr) == 1 &&
           static_cast<unsigned int>(ASN1_STRING_length(expected)) == actualSize &&
           std::memcmp(ASN1_STRING_get0_data(expected), actual, actualSize) == 0;
}

// The token's own signature must be made with a strong digest, like the code's.
bool SignedWithStrongDigest(PKCS7* token) {
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(token);
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return false;
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(sk_PKCS7_SIGNER_INFO_value(signers, 0), nullptr, &digest,
                                &signature);
    if (digest == nullptr || signature == nullptr) return false;
    const ASN1_OBJECT* digestObject = nullptr;
    const ASN1_OBJECT* signatureObject = nullptr;
    X509_ALGOR_get0(&digestObject, nullptr, nullptr, digest);
    X509_ALGOR_get0(&signatureObject, nullptr, nullptr, signature);
    return AreStrongSignatureAlgorithms(OBJ_obj2nid(digestObject), OBJ_obj2nid(signatureObject));
}

std::optional<std::int64_t> SecondsSince1970(const ASN1_GENERALIZEDTIME* time) {
    const TimePointer epoch(ASN1_TIME_set(nullptr, 0));
    int days = 0;
    int seconds = 0;
    if (!epoch || time == nullptr || ASN1_TIME_diff(&days, &seconds, epoch.get(), time) != 1) {
        return std::nullopt;
    }
    return std::int64_t{days} * 24 * 60 * 60 + seconds;
}

std::optional<std::int64_t> CheckToken(const Der& der, const Der& signatureValue) {
    const Pkcs7Pointer token = ParseToken(der);
    if (!token) return std::nullopt;
    const TimestampInfoPointer info(PKCS7_to_TS_TST_INFO(token.get()));
    const X509StorePointer authorities = LoadTrustedTimestampAuthorities();
    if (!info || !authorities || TS_TST_INFO_get_version(info.get()) != 1 ||
        !CoversSignature(info.get(), signatureValue) || !SignedWithStrongDigest(token.get())) {
        return std::nullopt;
    }
    // Checks the signature, the timeStamping usage of its certificate (and that it is the one
    // the token names) and the chain to a trusted certificate, as of now.
    X509* signer = nullptr;
    const bool verified =
        TS_RESP_verify_signature(token.get(), nullptr, authorities.get(), &signer) == 1;
    const CertificatePointer owned(signer);
    if (!verified) return std::nullopt;
    return SecondsSince1970(TS_TST_INFO_get_time(info.get()));
}

}  // namespace

SignatureTime CheckSignatureTime(const std::vector<Der>& tokens, const Der& signatureValue) {
    using State = SignatureTime::State;
    if (tokens.empty()) return {State::None, 0};
    // Which of several times would count is not for us to pick.
    if (tokens.size() != 1) return {State::Invalid, 0};
    const std::optional<std::int64_t> time = CheckToken(tokens.front(), signatureValue);
    if (!time) return {State::Invalid, 0};
    return {State::Valid, *time};
}

}  // namespace Velmora::Trust
