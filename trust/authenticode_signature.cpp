/*
 * Turns the signature area of a PE image into an AuthenticodeSignature through OpenSSL's PKCS #7
 * parser. The layout is read first, because it supplies the offset and size of the DER; the parsed
 * message must then pass the form checks before anything is taken from its signer. Each refusal
 * ends in nullopt, and nothing here computes a digest or tests a key.
 */
#include "trust/authenticode_signature.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

#include "trust/openssl_errors.h"
#include "trust/openssl_pointers.h"
#include "trust/release_binding_attribute.h"
#include "trust/signature_timestamp.h"

namespace Velmora::Trust {
namespace {

// Built once, on the first call, and shared by all threads. The 1 makes OBJ_txt2obj accept dotted
// numbers only. The result is null if OpenSSL could not build it, so callers test for that.
const ASN1_OBJECT* TimestampTokenId() {
    static const ObjectPointer id(OBJ_txt2obj(kAuthenticodeTimestampAttribute, 1));
    return id.get();
}

bool OnlyTimestampTokens(const STACK_OF(X509_ATTRIBUTE) * attributes) {
    const ASN1_OBJECT* const tokenId = TimestampTokenId();
    if (tokenId == nullptr) return false;
    // A signer without unsigned attributes has a null list, whose count is not positive: the loop
    // is skipped and the form is accepted.
    for (int index = 0; index < X509at_get_attr_count(attributes); ++index) {
        const X509_ATTRIBUTE* attribute = X509at_get_attr(attributes, index);
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(const_cast<X509_ATTRIBUTE*>(attribute)), tokenId) !=
            0) {
            return false;
        }
    }
    return true;
}

std::optional<AuthenticodeSignature> Read(const Platform::ReadAt& read, std::uint64_t fileSize) {
    std::optional<AuthenticodeLayout> layout = ReadAuthenticodeLayout(read, fileSize);
    if (!layout) return std::nullopt;
    Der signedData(static_cast<std::size_t>(layout->signatureSize));
    if (!Platform::ReadExactly(read, layout->signatureOffset,
                               reinterpret_cast<char*>(signedData.data()), signedData.size())) {
        return std::nullopt;
    }
    // d2i_PKCS7 moves this pointer past what it parsed, so comparing it with the buffer's end
    // reveals trailing bytes.
    const unsigned char* next = signedData.data();
    const Pkcs7Pointer message(d2i_PKCS7(nullptr, &next, static_cast<long>(signedData.size())));
    // What the DER header announced must be all of it.
    if (!message || next != signedData.data() + signedData.size() ||
        !PKCS7_type_is_signed(message.get())) {
        return std::nullopt;
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message.get());
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return std::nullopt;
    const PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    if (signer == nullptr || signer->enc_digest == nullptr ||
        !OnlyTimestampTokens(signer->unauth_attr)) {
        return std::nullopt;
    }
    // Borrowed from `message`, which is freed on return, hence the copy into a Der below.
    const unsigned char* value = ASN1_STRING_get0_data(signer->enc_digest);
    const STACK_OF(X509_ATTRIBUTE)* signedAttributes = signer->auth_attr;
    return AuthenticodeSignature{
        *layout, Der(value, value + ASN1_STRING_length(signer->enc_digest)),
        ReleaseBindingAmong(X509at_get_attr_count(signedAttributes), [signedAttributes](int index) {
            return X509at_get_attr(signedAttributes, index);
        })};
}

}  // namespace

std::optional<AuthenticodeSignature> ReadAuthenticodeSignature(const Platform::ReadAt& read,
                                                               std::uint64_t fileSize) {
    // Read has finished, and freed its OpenSSL objects, before the queue is cleared, since it is
    // evaluated as the argument.
    return WithOpenSslErrorsCleared(Read(read, fileSize));
}

}  // namespace Velmora::Trust
