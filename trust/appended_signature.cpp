#include "trust/appended_signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "trust/openssl_errors.h"
#include "trust/openssl_pointers.h"
#include "trust/publisher_checks.h"
#include "trust/release_binding_attribute.h"
#include "trust/signature_timestamp.h"

namespace Velmora::Trust {
namespace {

// scripts/sign-installer writes the same trailer.
constexpr char kMarker[] = "~Installer signature appended~\n";
constexpr std::size_t kMarkerSize = sizeof(kMarker) - 1;
constexpr std::size_t kLengthSize = 8;
constexpr std::size_t kTrailerSize = kLengthSize + kMarkerSize;

const ASN1_OBJECT* TimestampTokenId() {
    static const ObjectPointer id(OBJ_txt2obj(kTimestampTokenAttribute, 1));
    return id.get();
}

// The bytes [next, end) of an open file that a BIO still has to deliver. Installers can be large,
// so the signature's digest is fed from the file piece by piece instead of from memory.
struct FileRange {
    const Platform::ReadAt& read;
    std::uint64_t next;
    std::uint64_t end;
};

int ReadFileRange(BIO* bio, char* buffer, std::size_t size, std::size_t* read) {
    auto* range = static_cast<FileRange*>(BIO_get_data(bio));
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, range->end - range->next));
    const std::int64_t got = wanted > 0 ? range->read(range->next, buffer, wanted) : 0;
    // A read error or a file that shrank ends the data early; the caller sees it in `next`.
    if (got <= 0) {
        *read = 0;
        return 0;
    }
    range->next += static_cast<std::uint64_t>(got);
    *read = static_cast<std::size_t>(got);
    return 1;
}

const BIO_METHOD* FileRangeMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "file range");
        if (made != nullptr) BIO_meth_set_read_ex(made, ReadFileRange);
        return made;
    }();
    return method;
}

// `range` must outlive the BIO.
BioPointer OpenFileRange(FileRange& range) {
    const BIO_METHOD* method = FileRangeMethod();
    BioPointer bio(method != nullptr ? BIO_new(method) : nullptr);
    if (bio) {
        BIO_set_data(bio.get(), &range);
        BIO_set_init(bio.get(), 1);
    }
    return bio;
}

CmsPointer ReadSignature(const Platform::ReadAt& read, const AppendedSignature& layout) {
    FileRange range{read, layout.contentSize, layout.contentSize + layout.signatureSize};
    BioPointer bio = OpenFileRange(range);
    if (!bio) return nullptr;
    CmsPointer cms(d2i_CMS_bio(bio.get(), nullptr));
    // Bytes left over mean the length in the trailer does not describe this signature.
    if (range.next != range.end) return nullptr;
    return cms;
}

// Every signer must be fit for code signing by its own certificate's terms.
bool AllSignersMaySignCode(CMS_ContentInfo* cms) {
    CertificateListPointer signers(CMS_get0_signers(cms));
    if (!signers || sk_X509_num(signers.get()) == 0) return false;
    for (int index = 0; index < sk_X509_num(signers.get()); ++index) {
        if (!MaySignCode(sk_X509_value(signers.get(), index))) return false;
    }
    return true;
}

int AlgorithmOf(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    return OBJ_obj2nid(object);
}

bool AllSignersUseStrongDigests(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms);
    if (signerInfos == nullptr || sk_CMS_SignerInfo_num(signerInfos) == 0) return false;
    for (int index = 0; index < sk_CMS_SignerInfo_num(signerInfos); ++index) {
        X509_ALGOR* digest = nullptr;
        X509_ALGOR* signature = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signerInfos, index), nullptr, nullptr,
                                 &digest, &signature);
        if (digest == nullptr || signature == nullptr ||
            !AreStrongSignatureAlgorithms(AlgorithmOf(digest), AlgorithmOf(signature))) {
            return false;
        }
    }
    return true;
}

// The tokens a signer carries, each as the DER of its ContentInfo; a value of another type is
// kept as an empty token, which fails the check.
std::vector<Der> TimestampTokens(CMS_SignerInfo* signerInfo) {
    const ASN1_OBJECT* const tokenId = TimestampTokenId();
    std::vector<Der> tokens;
    for (int index = 0; index < CMS_unsigned_get_attr_count(signerInfo); ++index) {
        X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(signerInfo, index);
        if (tokenId == nullptr || OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), tokenId) != 0) {
            continue;
        }
        // An attribute without values still claims a timestamp.
        if (X509_ATTRIBUTE_count(attribute) == 0) tokens.emplace_back();
        for (int value = 0; value < X509_ATTRIBUTE_count(attribute); ++value) {
            const ASN1_TYPE* type = X509_ATTRIBUTE_get0_type(attribute, value);
            if (type == nullptr || type->type != V_ASN1_SEQUENCE) {
                tokens.emplace_back();
                continue;
            }
            const ASN1_STRING* sequence = type->value.sequence;
            const unsigned char* bytes = ASN1_STRING_get0_data(sequence);
            tokens.emplace_back(bytes, bytes + ASN1_STRING_length(sequence));
        }
    }
    return tokens;
}

// The binding of the signature's only signer; nothing when it has another number of signers.
std::optional<ReleaseBinding> BindingOfOnlySigner(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms);
    if (signerInfos == nullptr || sk_CMS_SignerInfo_num(signerInfos) != 1) return std::nullopt;
    CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(signerInfos, 0);
    return ReleaseBindingAmong(CMS_signed_get_attr_count(signerInfo), [signerInfo](int index) {
        return CMS_signed_get_attr(signerInfo, index);
    });
}

// The time the signature's timestamp proves. A token is checked whenever there is one; only a
// signature with a single signer may carry one, so that one time fits all of it.
SignatureTime TimeOfSignature(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms);
    const int signerCount = signerInfos != nullptr ? sk_CMS_SignerInfo_num(signerInfos) : 0;
    for (int index = 0; index < signerCount; ++index) {
        CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(signerInfos, index);
        const std::vector<Der> tokens = TimestampTokens(signerInfo);
        if (tokens.empty()) continue;
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signerInfo);
        if (signerCount != 1 || value == nullptr) return {SignatureTime::State::Invalid, 0};
        const unsigned char* bytes = ASN1_STRING_get0_data(value);
        return CheckSignatureTime(tokens, Der(bytes, bytes + ASN1_STRING_length(value)));
    }
    return {};
}

std::optional<AppendedSignature> Verify(const Platform::ReadAt& read, std::uint64_t fileSize) {
    std::optional<AppendedSignature> layout = FindAppendedSignature(read, fileSize);
    if (!layout) return std::nullopt;
    const CmsPointer cms = ReadSignature(read, *layout);
    if (!cms) return std::nullopt;
    const SignatureTime signedAt = TimeOfSignature(cms.get());
    if (signedAt.state == SignatureTime::State::Invalid) return std::nullopt;
    const X509StorePointer store = LoadTrustedPublishers(
        signedAt.state == SignatureTime::State::Valid ? std::optional(signedAt.time)
                                                      : std::nullopt);
    FileRange content{read, 0, layout->contentSize};
    const BioPointer contentBio = OpenFileRange(content);
    if (!store || !contentBio) return std::nullopt;
    if (CMS_verify(cms.get(), nullptr, store.get(), contentBio.get(), nullptr, CMS_BINARY) != 1) {
        return std::nullopt;
    }
    // A digest over less than the whole content, cut short by a read error, proves nothing.
    if (content.next != content.end || !AllSignersMaySignCode(cms.get()) ||
        !AllSignersUseStrongDigests(cms.get())) {
        return std::nullopt;
    }
    layout->binding = BindingOfOnlySigner(cms.get());
    return layout;
}

}  // namespace

std::optional<AppendedSignature> FindAppendedSignature(const Platform::ReadAt& read,
                                                       std::uint64_t fileSize) {
    std::array<char, kTrailerSize> trailer{};
    if (fileSize < kTrailerSize ||
        !Platform::ReadExactly(read, fileSize - kTrailerSize, trailer.data(), trailer.size()) ||
        std::memcmp(trailer.data() + kLengthSize, kMarker, kMarkerSize) != 0) {
        return std::nullopt;
    }
    std::uint64_t signatureSize = 0;
    for (std::size_t index = 0; index < kLengthSize; ++index) {
        signatureSize = (signatureSize << 8) | static_cast<unsigned char>(trailer[index]);
    }
    // Subtracting from what is left keeps a forged length from wrapping around.
    if (signatureSize > fileSize - kTrailerSize) return std::nullopt;
    return AppendedSignature{fileSize - kTrailerSize - signatureSize, signatureSize, std::nullopt};
}

std::optional<ReleaseBinding> ReadAppendedReleaseBinding(const Platform::ReadAt& read,
                                                         std::uint64_t fileSize) {
    const std::optional<AppendedSignature> layout = FindAppendedSignature(read, fileSize);
    const CmsPointer cms = layout ? ReadSignature(read, *layout) : nullptr;
    return WithOpenSslErrorsCleared(cms ? BindingOfOnlySigner(cms.get()) : std::nullopt);
}

std::optional<AppendedSignature> VerifyAppendedSignature(const Platform::ReadAt& read,
                                                         std::uint64_t fileSize) {
    return WithOpenSslErrorsCleared(Verify(read, fileSize));
}

}  // namespace Velmora::Trust
