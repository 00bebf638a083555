/*
 * Signs files in memory with OpenSSL and writes the result back over the input. A PE image is
 * parsed for the fields its digest skips, padded and hashed; the hash goes into DER content, which
 * is signed as PKCS #7 and appended as the certificate table, and then the header is patched.
 * Another file gets a detached CMS signature behind its content, followed by an 8-byte length and
 * a marker line. The timestamp functions find that trailer from the end of the file, change the
 * signer's unsigned attributes and write the file anew. Writing is the last step in each path, so
 * an earlier failure leaves the file as it was.
 */
#include "tests/support/InProcessSigning.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

using Velmora::Trust::EncodeReleaseBinding;
using Velmora::Trust::kReleaseBindingAttribute;
using Velmora::Trust::ReleaseBinding;

namespace {

using Bytes = std::vector<unsigned char>;

// These deleters let unique_ptr own OpenSSL objects, so that the many early returns below release
// them.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
// The stack holds a reference to each certificate pushed, so the certificates are freed along with
// it, not just the stack itself.
struct CertificatesFree {
    void operator()(STACK_OF(X509) * certificates) const {
        sk_X509_pop_free(certificates, X509_free);
    }
};
// Frees what hangs below the message too: a signer info obtained from it must not be used, or
// freed, after that.
struct Pkcs7Free {
    void operator()(PKCS7* message) const { PKCS7_free(message); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
// EVP_MD_fetch hands out a reference that must be given back, unlike the static digests such as
// EVP_sha256().
struct DigestFree {
    void operator()(EVP_MD* digest) const { EVP_MD_free(digest); }
};
using BioPointer = std::unique_ptr<BIO, BioFree>;
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatesPointer = std::unique_ptr<STACK_OF(X509), CertificatesFree>;
using Pkcs7Pointer = std::unique_ptr<PKCS7, Pkcs7Free>;
using CmsPointer = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using DigestPointer = std::unique_ptr<EVP_MD, DigestFree>;

// The object ids of the signed content and of the PE image data in it.
constexpr char kIndirectDataId[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kPeImageDataId[] = "1.3.6.1.4.1.311.2.1.15";
constexpr std::uint16_t kCertificateRevision = 0x0200;
constexpr std::uint16_t kPkcsSignedData = 0x0002;
// Counted from zero: with 8 bytes to an entry, this one starts 32 bytes into the data directory.
constexpr std::size_t kCertificateTableEntry = 4;
// Where a signer of a program carries its RFC 3161 timestamp token.
constexpr char kAuthenticodeTimestampId[] = "1.3.6.1.4.1.311.3.3.1";

// Reads raw bytes through stream buffer iterators, which skip no whitespace. An empty file gives
// an empty vector; nullopt means that it could not be opened.
std::optional<Bytes> ReadFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Opening truncates, so the old content is gone before the first new byte is written. If opening
// fails, the stream is already in a failed state and the result is false.
bool WriteFile(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    // Flushed before the state is tested; otherwise an error in writing out the buffer would
    // surface only in the destructor, where nobody sees it.
    return static_cast<bool>(stream.flush());
}

// OpenSSL takes file names as UTF-8 on Windows, hence the conversion. The pointer is null when the
// file cannot be opened, which both readers below test.
BioPointer OpenForReading(const std::filesystem::path& file) {
    return BioPointer(BIO_new_file(file.u8string().c_str(), "rb"));
}

// The key has to be unencrypted: with no password callback given, OpenSSL would ask for a
// passphrase at the terminal.
KeyPointer ReadKey(const std::filesystem::path& file) {
    const BioPointer bio = OpenForReading(file);
    return KeyPointer(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                          : nullptr);
}

// Every certificate of the PEM file, in its order; none when it holds none.
CertificatesPointer ReadCertificates(const std::filesystem::path& file) {
    const BioPointer bio = OpenForReading(file);
    CertificatesPointer certificates(sk_X509_new_null());
    if (!bio || !certificates) return nullptr;
    // Each call goes on where the last one stopped in the BIO; the loop ends at the first read
    // that yields no certificate, normally the end of the file.
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (sk_X509_push(certificates.get(), certificate) == 0) {
            // A failed push leaves the certificate with this function; after a successful one the
            // stack owns it.
            X509_free(certificate);
            return nullptr;
        }
    }
    if (sk_X509_num(certificates.get()) == 0) return nullptr;
    return certificates;
}

// Reads a little-endian number of up to 4 bytes, starting from its highest byte: 50 45 00 00 gives
// 0x00004550. Bounds are not checked here, so callers first make sure that at + size lies within
// the vector.
std::uint32_t Get(const Bytes& bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t index = size; index > 0; --index) value = (value << 8) | bytes[at + index - 1];
    return value;
}

// The reverse of Get, lowest byte first: 0x0200 in two bytes becomes 00 02. It overwrites in
// place, so the bytes must exist already.
void Put(Bytes& bytes, std::size_t at, std::size_t size, std::uint32_t value) {
    for (std::size_t index = 0; index < size; ++index, value >>= 8)
        bytes[at + index] = value & 0xFF;
}

// Grows the vector first, because Put only overwrites; the new field then starts at the old end.
void Append(Bytes& bytes, std::size_t size, std::uint32_t value) {
    bytes.resize(bytes.size() + size);
    Put(bytes, bytes.size() - size, size, value);
}

// Where the fields that the image's digest leaves out lie.
struct PeLayout {
    // Offset of a 4-byte field. It comes before certificateTable, and DigestImage relies on that
    // order when it subtracts one from the other.
    std::size_t checksum;
    std::size_t certificateTable;  // its entry in the data directory
};

// Works out file offsets from the headers. With a PE header at 128 in a 64-bit image, the optional
// header starts at 152, the checksum at 152 + 64 = 216 and the certificate table's entry at 152 +
// 96 + 16 + 32 = 296.
std::optional<PeLayout> FindPeLayout(const Bytes& image) {
    // 0x40 bytes are the whole DOS header, so the 4-byte read at 0x3C below stays inside the
    // image.
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return std::nullopt;
    const std::size_t header = Get(image, 0x3C, 4);
    // Past the 4-byte signature and the 20-byte file header.
    const std::size_t optionalHeader = header + 24;
    // The size is tested before the signature is read. Passing it also covers the reads of the
    // optional header's size and its magic below.
    if (optionalHeader + 2 > image.size() || Get(image, header, 4) != 0x00004550) {
        return std::nullopt;
    }
    const std::size_t optionalHeaderSize = Get(image, header + 20, 2);
    const std::uint32_t magic = Get(image, optionalHeader, 2);
    // 32-bit and 64-bit images respectively; their layouts differ from here on.
    if (magic != 0x10B && magic != 0x20B) return std::nullopt;
    // The 64-bit header's fields lie 16 bytes further from the data directory on.
    const std::size_t wider = magic == 0x20B ? 16 : 0;
    const std::size_t directoryCount = optionalHeader + 92 + wider;
    const std::size_t entry = optionalHeader + 96 + wider + 8 * kCertificateTableEntry;
    // The entry has to lie within the size the header states and within the actual bytes. The
    // count, which stands before the entry, is read only after that and must be at least 5 for an
    // entry with index 4 to exist.
    if (entry + 8 > optionalHeader + optionalHeaderSize || entry + 8 > image.size() ||
        Get(image, directoryCount, 4) <= kCertificateTableEntry) {
        return std::nullopt;
    }
    // The checksum stands at the same place in both header formats, so `wider` is not added to it.
    return PeLayout{optionalHeader + 64, entry};
}

// The image's digest: every byte but the checksum, the certificate table's entry and the table.
std::optional<Bytes> DigestImage(const Bytes& image, const PeLayout& layout, const EVP_MD* md) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
    const unsigned char* data = image.data();
    // Three stretches go into the hash. With the checksum at 216 and the entry at 296 they are
    // bytes 0 to 215, 220 to 295, and 304 to the end. The last one needs no cut for the table,
    // because SignPeImage refuses an image that already has one.
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data, layout.checksum) != 1 ||
        EVP_DigestUpdate(context.get(), data + layout.checksum + 4,
                         layout.certificateTable - layout.checksum - 4) != 1 ||
        EVP_DigestUpdate(context.get(), data + layout.certificateTable + 8,
                         image.size() - layout.certificateTable - 8) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1) {
        return std::nullopt;
    }
    return digest;
}

// A DER value of `tag` around `content`.
Bytes Der(unsigned char tag, const Bytes& content) {
    Bytes value{tag};
    const std::size_t size = content.size();
    // Up to 127 bytes the length is a single byte. Beyond that, a first byte with the high bit set
    // tells how many length bytes follow: 200 becomes 81 C8, and 300 becomes 82 01 2C.
    if (size < 0x80) {
        value.push_back(static_cast<unsigned char>(size));
    } else {
        Bytes length;
        for (std::size_t rest = size; rest > 0; rest >>= 8) {
            // Inserting at the front turns the lowest-first order of the loop into the
            // highest-first order that DER requires.
            length.insert(length.begin(), static_cast<unsigned char>(rest & 0xFF));
        }
        value.push_back(static_cast<unsigned char>(0x80 | length.size()));
        value.insert(value.end(), length.begin(), length.end());
    }
    value.insert(value.end(), content.begin(), content.end());
    return value;
}

// Elements of a DER sequence stand back to back with nothing between them, so joined parts can go
// straight into Der as its content.
Bytes Concatenated(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Gives the complete encoding with tag and length, ready to be placed in a sequence. OpenSSL
// allocates the buffer because `der` starts as null, so it is freed here after the copy.
std::optional<Bytes> ObjectId(const ASN1_OBJECT* object) {
    unsigned char* der = nullptr;
    const int size = i2d_ASN1_OBJECT(object, &der);
    if (size <= 0) return std::nullopt;
    Bytes bytes(der, der + size);
    OPENSSL_free(der);
    return bytes;
}

// The 1 makes OpenSSL accept only the dotted form and not look the text up as a name.
std::optional<Bytes> ObjectId(const char* dotted) {
    const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(OBJ_txt2obj(dotted, 1),
                                                                           ASN1_OBJECT_free);
    if (!object) return std::nullopt;
    return ObjectId(object.get());
}

// The signed content: what kind of file this is and its digest. The file is named by the fixed
// text every signer writes there.
std::optional<Bytes> IndirectData(const EVP_MD* md, const Bytes& digest) {
    const std::optional<Bytes> peImageData = ObjectId(kPeImageDataId);
    const std::optional<Bytes> digestAlgorithm = ObjectId(OBJ_nid2obj(EVP_MD_get_type(md)));
    if (!peImageData || !digestAlgorithm) return std::nullopt;
    Bytes obsolete;
    // Written as two-byte characters with the high byte first: '<' becomes 00 3C, and the 14
    // characters take 28 bytes.
    for (const char character : std::string("<<<Obsolete>>>")) {
        obsolete.push_back(0);
        obsolete.push_back(static_cast<unsigned char>(character));
    }
    const Bytes flags{0x03, 0x01, 0x00};  // an empty bit string
    // Built from the inside out: the 28 bytes of text grow to 30 with tag 0x80, to 32 with 0xA2
    // and to 34 with 0xA0. The outer two are constructed tags, each wrapping a whole DER value.
    const Bytes file = Der(0xA0, Der(0xA2, Der(0x80, obsolete)));
    const Bytes imageData = Der(0x30, Concatenated({flags, file}));
    // 05 00 is a DER NULL, standing for the algorithm's absent parameters.
    const Bytes algorithm = Der(0x30, Concatenated({*digestAlgorithm, Bytes{0x05, 0x00}}));
    return Der(0x30, Concatenated({Der(0x30, Concatenated({*peImageData, imageData})),
                                   Der(0x30, Concatenated({algorithm, Der(0x04, digest)}))}));
}

// The length and tag of a DER value stand before its content octets.
std::size_t HeaderSize(const Bytes& der) {
    // In the long form the low seven bits count the length bytes that follow: 30 82 01 2C gives 4,
    // while 30 4C gives 2. Expects at least two bytes, which output of Der has.
    return der[1] < 0x80 ? 2 : 2 + static_cast<std::size_t>(der[1] & 0x7F);
}

// On success the signer takes over `value`; on failure it is freed here. Either way the caller
// must not free it afterwards. A null value, from a failed allocation in the argument, counts as a
// failure.
bool AddSignedAttribute(PKCS7_SIGNER_INFO* signer, int nid, int type, void* value,
                        void (*free)(void*)) {
    if (value != nullptr && PKCS7_add_signed_attribute(signer, nid, type, value) == 1) return true;
    free(value);
    return false;
}

// Errors in connecting or in the exchange leave as Poco exceptions; nullopt stands for an answer
// with a status other than 200.
std::optional<Bytes> PostQuery(const std::string& url, const Bytes& query) {
    const Poco::URI uri(url);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathEtc(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("application/timestamp-query");
    // Has to be set before sendRequest, which sends the headers; the body is then written to the
    // stream it returns.
    request.setContentLength(static_cast<std::streamsize>(query.size()));
    session.sendRequest(request).write(reinterpret_cast<const char*>(query.data()),
                                       static_cast<std::streamsize>(query.size()));
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) return std::nullopt;
    std::ostringstream bytes;
    bytes << body.rdbuf();
    const std::string text = bytes.str();
    return Bytes(text.begin(), text.end());
}

// A token from the authority at `url` over the SHA-256 of `signatureValue`.
std::optional<Bytes> TimestampToken(const Bytes& signatureValue, const std::string& url) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    std::unique_ptr<TS_REQ, decltype(&TS_REQ_free)> query(TS_REQ_new(), TS_REQ_free);
    std::unique_ptr<TS_MSG_IMPRINT, decltype(&TS_MSG_IMPRINT_free)> imprint(TS_MSG_IMPRINT_new(),
                                                                            TS_MSG_IMPRINT_free);
    std::unique_ptr<X509_ALGOR, decltype(&X509_ALGOR_free)> algorithm(X509_ALGOR_new(),
                                                                      X509_ALGOR_free);
    // The setters for the algorithm and the imprint store copies, so the three smart pointers keep
    // their own objects. The certificate request flag asks the authority to put its certificate
    // into the token, so that a verifier finds it there.
    if (!query || !imprint || !algorithm ||
        EVP_Digest(signatureValue.data(), signatureValue.size(), digest, &digestSize, EVP_sha256(),
                   nullptr) != 1 ||
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
        TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), digest, static_cast<int>(digestSize)) != 1 ||
        TS_REQ_set_version(query.get(), 1) != 1 ||
        TS_REQ_set_msg_imprint(query.get(), imprint.get()) != 1 ||
        TS_REQ_set_cert_req(query.get(), 1) != 1) {
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    const int size = i2d_TS_REQ(query.get(), &der);
    if (size <= 0) return std::nullopt;
    const Bytes queryBytes(der, der + size);
    OPENSSL_free(der);
    const std::optional<Bytes> replyBytes = PostQuery(url, queryBytes);
    if (!replyBytes) return std::nullopt;
    const unsigned char* next = replyBytes->data();
    std::unique_ptr<TS_RESP, decltype(&TS_RESP_free)> reply(
        d2i_TS_RESP(nullptr, &next, static_cast<long>(replyBytes->size())), TS_RESP_free);
    // The token belongs to `reply` and is null when the authority granted none, so it is encoded
    // into bytes of its own before `reply` goes away.
    PKCS7* token = reply ? TS_RESP_get_token(reply.get()) : nullptr;
    unsigned char* tokenDer = nullptr;
    const int tokenSize = token ? i2d_PKCS7(token, &tokenDer) : 0;
    if (tokenSize <= 0) return std::nullopt;
    Bytes tokenBytes(tokenDer, tokenDer + tokenSize);
    OPENSSL_free(tokenDer);
    return tokenBytes;
}

// Adds the attribute that states the binding to a signer's signed attributes.
bool AddBinding(STACK_OF(X509_ATTRIBUTE) * *attributes, const ReleaseBinding& binding) {
    const std::optional<Bytes> value = EncodeReleaseBinding(binding);
    const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> id(
        OBJ_txt2obj(kReleaseBindingAttribute, 1), ASN1_OBJECT_free);
    // The value passed is the complete encoding, tag and length included, because OpenSSL keeps a
    // sequence as its whole DER. If the list is still null, the call creates it, which is why the
    // address of the pointer is passed.
    return value && id &&
           X509at_add1_attr_by_OBJ(attributes, id.get(), V_ASN1_SEQUENCE, value->data(),
                                   static_cast<int>(value->size())) != nullptr;
}

// PKCS #7 signed data whose content is `content` itself, not wrapped in an octet string; the
// message digest attribute covers the content's value octets only.
std::optional<Bytes> SignIndirectData(const Bytes& content, const EVP_MD* md, EVP_PKEY* key,
                                      STACK_OF(X509) * certificates,
                                      const std::string& timestampUrl,
                                      const std::optional<ReleaseBinding>& binding) {
    Pkcs7Pointer message(PKCS7_new());
    if (!message || PKCS7_set_type(message.get(), NID_pkcs7_signed) != 1) return std::nullopt;
    // The first certificate has to be the one that matches `key`. The signer info returned belongs
    // to `message` and is not freed separately.
    PKCS7_SIGNER_INFO* signer =
        PKCS7_add_signature(message.get(), sk_X509_value(certificates, 0), key, md);
    if (signer == nullptr) return std::nullopt;
    // Starts at 0, because adding a signature does not put the signer's own certificate into the
    // message. The message takes its own reference to each one, so the caller's stack stays
    // intact.
    for (int index = 0; index < sk_X509_num(certificates); ++index) {
        if (PKCS7_add_certificate(message.get(), sk_X509_value(certificates, index)) != 1) {
            return std::nullopt;
        }
    }

    const std::size_t header = HeaderSize(content);
    unsigned char contentDigest[EVP_MAX_MD_SIZE];
    unsigned int contentDigestSize = 0;
    ASN1_OCTET_STRING* messageDigest = ASN1_OCTET_STRING_new();
    // A null messageDigest passes this test; AddSignedAttribute below turns it into a failure.
    if (EVP_Digest(content.data() + header, content.size() - header, contentDigest,
                   &contentDigestSize, md, nullptr) != 1 ||
        (messageDigest != nullptr &&
         ASN1_OCTET_STRING_set(messageDigest, contentDigest, static_cast<int>(contentDigestSize)) !=
             1)) {
        ASN1_OCTET_STRING_free(messageDigest);
        return std::nullopt;
    }
    // The attribute helper takes a plain function on void*; lambdas without captures convert to
    // that and restore the type.
    const auto freeObject = [](void* value) { ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(value)); };
    const auto freeString = [](void* value) {
        ASN1_OCTET_STRING_free(static_cast<ASN1_OCTET_STRING*>(value));
    };
    // The signature is made over the encoded attributes, so the content type, the digest and the
    // binding have to be in place before PKCS7_SIGNER_INFO_sign, the last operand. An attribute
    // added to auth_attr after it would break the signature.
    if (!AddSignedAttribute(signer, NID_pkcs9_contentType, V_ASN1_OBJECT,
                            OBJ_txt2obj(kIndirectDataId, 1), freeObject) ||
        !AddSignedAttribute(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, messageDigest,
                            freeString) ||
        (binding && !AddBinding(&signer->auth_attr, *binding)) ||
        PKCS7_SIGNER_INFO_sign(signer) != 1) {
        return std::nullopt;
    }
    // Only possible after signing, since the token covers the signature value. It goes among the
    // unauthenticated attributes, which the signature does not cover, so adding it leaves the
    // signature valid.
    if (!timestampUrl.empty()) {
        const unsigned char* value = ASN1_STRING_get0_data(signer->enc_digest);
        const std::optional<Bytes> token = TimestampToken(
            Bytes(value, value + ASN1_STRING_length(signer->enc_digest)), timestampUrl);
        const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> id(
            OBJ_txt2obj(kAuthenticodeTimestampId, 1), ASN1_OBJECT_free);
        if (!token || !id ||
            X509at_add1_attr_by_OBJ(&signer->unauth_attr, id.get(), V_ASN1_SEQUENCE, token->data(),
                                    static_cast<int>(token->size())) == nullptr) {
            return std::nullopt;
        }
    }

    // The content has a type OpenSSL has no structure for, so its wrapper is put together by hand:
    // a generic value holding the sequence's full DER, labelled with the content's object id.
    Pkcs7Pointer inner(PKCS7_new());
    ASN1_STRING* sequence = ASN1_STRING_new();
    ASN1_TYPE* value = ASN1_TYPE_new();
    if (!inner || sequence == nullptr || value == nullptr ||
        ASN1_STRING_set(sequence, content.data(), static_cast<int>(content.size())) != 1) {
        ASN1_STRING_free(sequence);
        ASN1_TYPE_free(value);
        return std::nullopt;
    }
    // Ownership moves inward from here: `value` now owns `sequence`, and once stored in d.other
    // below, `value` belongs to `inner`.
    ASN1_TYPE_set(value, V_ASN1_SEQUENCE, sequence);
    ASN1_OBJECT_free(inner->type);
    inner->type = OBJ_txt2obj(kIndirectDataId, 1);
    inner->d.other = value;
    if (inner->type == nullptr || PKCS7_set_content(message.get(), inner.get()) != 1) {
        return std::nullopt;
    }
    // The message took over `inner` when the content was set; keeping it in the smart pointer too
    // would free it twice.
    inner.release();

    unsigned char* der = nullptr;
    const int size = i2d_PKCS7(message.get(), &der);
    if (size <= 0) return std::nullopt;
    Bytes bytes(der, der + size);
    OPENSSL_free(der);
    return bytes;
}

// The image's checksum: its 16-bit words added with the carries folded back in, the checksum
// field left out, plus the image's length.
std::uint32_t Checksum(const Bytes& image, std::size_t checksumField) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < image.size(); at += 2) {
        // The field spans two words and both count as zero. This needs an even offset, such as
        // 216, since `at` moves in steps of two.
        if (at == checksumField || at == checksumField + 2) continue;
        // A last byte without a partner counts as the low half of a word whose high half is zero.
        sum += at + 1 < image.size() ? Get(image, at, 2) : image[at];
        // Folding at each step keeps the sum within 16 bits: 0xFFFF + 0x0002 = 0x10001 becomes
        // 0x0001 + 1 = 0x0002.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    // The length is added whole, without folding, so the result may exceed 16 bits: a sum of
    // 0xF000 and a length of 0x2000 give 0x11000.
    return static_cast<std::uint32_t>(sum + image.size());
}

// Rounds up with zero bytes: 13 becomes 16, while 16 and 0 stay as they are.
void PadToEightBytes(Bytes& bytes) { bytes.resize((bytes.size() + 7) / 8 * 8, 0); }

}  // namespace

bool SignPeImage(const std::filesystem::path& file, const std::filesystem::path& key,
                 const std::filesystem::path& certificates, const std::string& digest,
                 const std::string& timestampUrl, const std::optional<ReleaseBinding>& binding) {
    std::optional<Bytes> image = ReadFile(file);
    const std::optional<PeLayout> layout = image ? FindPeLayout(*image) : std::nullopt;
    // Null when OpenSSL knows no digest of that name, which the test below turns into false.
    const DigestPointer md(EVP_MD_fetch(nullptr, digest.c_str(), nullptr));
    const KeyPointer signingKey = ReadKey(key);
    const CertificatesPointer chain = ReadCertificates(certificates);
    // A layout exists only if the image was read, so testing it first makes the dereference in the
    // last operand valid. That operand reads the size in the table's entry: anything but 0 means
    // that the image already carries a signature.
    if (!layout || !md || !signingKey || !chain ||
        Get(*image, layout->certificateTable + 4, 4) != 0) {
        return false;
    }
    // The certificate table starts on an 8-byte boundary; the padding is part of the digest.
    PadToEightBytes(*image);
    const std::optional<Bytes> imageDigest = DigestImage(*image, *layout, md.get());
    const std::optional<Bytes> content =
        imageDigest ? IndirectData(md.get(), *imageDigest) : std::nullopt;
    const std::optional<Bytes> signature =
        content ? SignIndirectData(*content, md.get(), signingKey.get(), chain.get(), timestampUrl,
                                   binding)
                : std::nullopt;
    if (!signature) return false;

    // Taken after the padding, so it is a multiple of 8. The entry in the data directory stores
    // this plain file offset.
    const std::size_t table = image->size();
    Append(*image, 4, 0);  // its length, set below
    Append(*image, 2, kCertificateRevision);
    Append(*image, 2, kPkcsSignedData);
    image->insert(image->end(), signature->begin(), signature->end());
    PadToEightBytes(*image);
    // Counts the 8-byte header, the signature and the padding. With the table at 1000 and a
    // signature of 1500 bytes, the image ends at 2508, is padded to 2512, and the size is 1512.
    const auto tableSize = static_cast<std::uint32_t>(image->size() - table);
    Put(*image, table, 4, tableSize);
    Put(*image, layout->certificateTable, 4, static_cast<std::uint32_t>(table));
    Put(*image, layout->certificateTable + 4, 4, tableSize);
    // Comes last because the checksum covers the table and both fields of its entry; a change to
    // the image after this would make it wrong.
    Put(*image, layout->checksum, 4, Checksum(*image, layout->checksum));
    return WriteFile(file, *image);
}

bool AppendSignature(const std::filesystem::path& file, const std::filesystem::path& key,
                     const std::filesystem::path& certificates,
                     const std::optional<ReleaseBinding>& binding) {
    std::optional<Bytes> content = ReadFile(file);
    const KeyPointer signingKey = ReadKey(key);
    const CertificatesPointer chain = ReadCertificates(certificates);
    if (!content || !signingKey || !chain) return false;
    // OpenSSL takes no null buffer, which an empty vector may hold.
    static const char nothing = 0;
    const void* bytes = content->empty() ? &nothing : static_cast<const void*>(content->data());
    const BioPointer contentBio(BIO_new_mem_buf(bytes, static_cast<int>(content->size())));
    // CMS_PARTIAL holds the signing back until CMS_final, so that certificates and the binding can
    // still be added. CMS_BINARY hashes the bytes without converting line ends, and CMS_DETACHED
    // keeps the content out of the structure.
    constexpr unsigned flags = CMS_BINARY | CMS_DETACHED | CMS_NOSMIMECAP | CMS_PARTIAL;
    const CmsPointer cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    CMS_SignerInfo* signer = cms ? CMS_add1_signer(cms.get(), sk_X509_value(chain.get(), 0),
                                                   signingKey.get(), EVP_sha256(), flags)
                                 : nullptr;
    if (!contentBio || signer == nullptr) return false;
    // Starts at 1, unlike the loop for PE images: CMS_add1_signer has already put the signer's
    // certificate in.
    for (int index = 1; index < sk_X509_num(chain.get()); ++index) {
        if (CMS_add1_cert(cms.get(), sk_X509_value(chain.get(), index)) != 1) return false;
    }
    const std::optional<Bytes> value = binding ? EncodeReleaseBinding(*binding) : std::nullopt;
    const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> id(
        OBJ_txt2obj(kReleaseBindingAttribute, 1), ASN1_OBJECT_free);
    // Without a binding the whole condition is false and signing goes on. With one, an encoding
    // that failed ends in false rather than in a signature that lacks it.
    if (binding && (!value || !id ||
                    CMS_signed_add1_attr_by_OBJ(signer, id.get(), V_ASN1_SEQUENCE, value->data(),
                                                static_cast<int>(value->size())) != 1)) {
        return false;
    }
    // Hashes the content and signs the attributes, so the binding has to be there by now.
    if (CMS_final(cms.get(), contentBio.get(), nullptr, flags) != 1) return false;
    unsigned char* der = nullptr;
    const int size = i2d_CMS_ContentInfo(cms.get(), &der);
    if (size <= 0) return false;
    Bytes signedBytes(content->begin(), content->end());
    signedBytes.insert(signedBytes.end(), der, der + size);
    OPENSSL_free(der);
    // The length of the signature, highest byte first in 8 bytes: 1500 is written as 00 00 00 00
    // 00 00 05 DC.
    for (int shift = 56; shift >= 0; shift -= 8) {
        signedBytes.push_back(
            static_cast<unsigned char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF));
    }
    // Has to stay the same text as kMarker below, because ReadAppended steps back over kMarkerSize
    // bytes to find the length.
    const std::string marker = "~Installer signature appended~\n";
    signedBytes.insert(signedBytes.end(), marker.begin(), marker.end());
    return WriteFile(file, signedBytes);
}

namespace {

constexpr char kMarker[] = "~Installer signature appended~\n";
// Leaves out the terminating null, which is not written to the file.
constexpr std::size_t kMarkerSize = sizeof(kMarker) - 1;
// Where a CMS signer carries its token; signers in PE images use kAuthenticodeTimestampId instead.
constexpr char kTimestampTokenId[] = "1.2.840.113549.1.9.16.2.14";

// The parts of a file with an appended signature.
struct AppendedParts {
    Bytes content;
    CmsPointer signature;
};

// Works backwards from the end. With 10000 bytes of content, a signature of 1500 and the 31-byte
// marker, the file has 11539 bytes, the length stands at 11500, and the signature starts at 11500
// - 1500 = 10000.
std::optional<AppendedParts> ReadAppended(const std::filesystem::path& file) {
    const std::optional<Bytes> bytes = ReadFile(file);
    // Keeps the subtraction below from wrapping around on a file shorter than the trailer.
    if (!bytes || bytes->size() < 8 + kMarkerSize) return std::nullopt;
    const std::size_t lengthAt = bytes->size() - kMarkerSize - 8;
    std::uint64_t length = 0;
    for (std::size_t index = 0; index < 8; ++index)
        length = (length << 8) | (*bytes)[lengthAt + index];
    // A length beyond what precedes it would put the start of the signature before the start of
    // the file.
    if (length > lengthAt) return std::nullopt;
    const unsigned char* next = bytes->data() + (lengthAt - length);
    CmsPointer cms(d2i_CMS_ContentInfo(nullptr, &next, static_cast<long>(length)));
    if (!cms) return std::nullopt;
    return AppendedParts{Bytes(bytes->begin(), bytes->begin() + (lengthAt - length)),
                         std::move(cms)};
}

// The length is taken from the fresh encoding, as added or removed tokens change its size. The
// content goes out unchanged, as the detached signature covers it.
bool WriteAppended(const std::filesystem::path& file, const AppendedParts& parts) {
    unsigned char* der = nullptr;
    const int size = i2d_CMS_ContentInfo(parts.signature.get(), &der);
    if (size <= 0) return false;
    Bytes bytes = parts.content;
    bytes.insert(bytes.end(), der, der + size);
    OPENSSL_free(der);
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes.push_back(
            static_cast<unsigned char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF));
    }
    bytes.insert(bytes.end(), kMarker, kMarker + kMarkerSize);
    return WriteFile(file, bytes);
}

// The signer belongs to `cms` and is valid only as long as that lives, so callers keep their
// AppendedParts until they are done. Null when there is no signer.
CMS_SignerInfo* FirstSigner(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    return signers != nullptr && sk_CMS_SignerInfo_num(signers) > 0
               ? sk_CMS_SignerInfo_value(signers, 0)
               : nullptr;
}

}  // namespace

std::optional<std::vector<Bytes>> TimestampTokens(const std::filesystem::path& file) {
    const std::optional<AppendedParts> parts = ReadAppended(file);
    CMS_SignerInfo* signer = parts ? FirstSigner(parts->signature.get()) : nullptr;
    const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> id(
        OBJ_txt2obj(kTimestampTokenId, 1), ASN1_OBJECT_free);
    if (signer == nullptr || !id) return std::nullopt;
    std::vector<Bytes> tokens;
    // A signer without unsigned attributes gives a count below 1, so the loop does not run and the
    // result is an empty list, distinct from the nullopt above.
    for (int index = 0; index < CMS_unsigned_get_attr_count(signer); ++index) {
        X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(signer, index);
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), id.get()) != 0) continue;
        for (int value = 0; value < X509_ATTRIBUTE_count(attribute); ++value) {
            const ASN1_STRING* sequence =
                X509_ATTRIBUTE_get0_type(attribute, value)->value.sequence;
            const unsigned char* bytes = ASN1_STRING_get0_data(sequence);
            // Copied, because the attribute's memory goes away with `parts` on return. The bytes
            // are the token's whole DER, tag and length included.
            tokens.emplace_back(bytes, bytes + ASN1_STRING_length(sequence));
        }
    }
    return tokens;
}

bool SetTimestampTokens(const std::filesystem::path& file, const std::vector<Bytes>& tokens) {
    // The const covers only the pointer: the CMS structure behind it is changed in place below,
    // and WriteAppended then encodes it as changed.
    const std::optional<AppendedParts> parts = ReadAppended(file);
    CMS_SignerInfo* signer = parts ? FirstSigner(parts->signature.get()) : nullptr;
    const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> id(
        OBJ_txt2obj(kTimestampTokenId, 1), ASN1_OBJECT_free);
    if (signer == nullptr || !id) return false;
    // Deleting shifts the later attributes down, so each search starts over from the beginning. A
    // deleted attribute passes to the caller, hence the free.
    for (int at; (at = CMS_unsigned_get_attr_by_OBJ(signer, id.get(), -1)) >= 0;) {
        X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(signer, at));
    }
    // An empty list adds nothing, so the call then just strips the tokens. Unsigned attributes lie
    // outside what the signature covers, so it stays valid either way.
    for (const Bytes& token : tokens) {
        if (CMS_unsigned_add1_attr_by_OBJ(signer, id.get(), V_ASN1_SEQUENCE, token.data(),
                                          static_cast<int>(token.size())) != 1) {
            return false;
        }
    }
    return WriteAppended(file, *parts);
}

// Only the signature value is taken from this reading of the file; SetTimestampTokens reads it
// again and replaces the tokens already there. If no token comes back, the file is not touched.
bool AddTimestamp(const std::filesystem::path& file, const std::string& url) {
    const std::optional<AppendedParts> parts = ReadAppended(file);
    CMS_SignerInfo* signer = parts ? FirstSigner(parts->signature.get()) : nullptr;
    const ASN1_OCTET_STRING* value = signer ? CMS_SignerInfo_get0_signature(signer) : nullptr;
    if (value == nullptr) return false;
    const unsigned char* bytes = ASN1_STRING_get0_data(value);
    const std::optional<Bytes> token =
        TimestampToken(Bytes(bytes, bytes + ASN1_STRING_length(value)), url);
    return token && SetTimestampTokens(file, {*token});
}

}  // namespace TestSupport
