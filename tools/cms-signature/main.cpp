// The steps of scripts/sign-installer that openssl's command line cannot do:
//
//   cms-signature sign CONTENT KEY CERTIFICATES PRODUCT VERSION OUT
//     writes to OUT a detached CMS signature over CONTENT (SHA-256) by the key in KEY and the
//     first certificate of CERTIFICATES (PEM; the rest go along as its chain), whose signed
//     attributes bind CONTENT to the release PRODUCT VERSION (trust/release_binding.h);
//   cms-signature signature-value SIGNATURE VALUE
//     writes the signature value of SIGNATURE's only signer to VALUE: the bytes whose digest the
//     timestamp query must carry;
//   cms-signature add-token SIGNATURE QUERY REPLY OUT
//     checks that REPLY grants a token for QUERY (status, version, nonce, and an imprint of
//     that very signature value) and writes SIGNATURE with the token added as the signer's
//     unsigned attribute id-smime-aa-timeStampToken to OUT.
//
// Signatures, queries and replies are DER. The token's own signature and authority are not judged
// here: the updater decides whom it trusts. Exit code 0 on success, 1 on any failure, 2 on wrong
// usage.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ts.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "trust/release_binding.h"

namespace {

// Bounds on what is read: a signature holds a few certificates, a reply one token.
constexpr long kMaxInputSize = 1024 * 1024;
// In dotted form because OBJ_txt2obj is called with 1 as its last argument, which accepts numbers
// only and no names.
constexpr char kTokenAttribute[] = "1.2.840.113549.1.9.16.2.14";

// Makes an OpenSSL free function part of the type, so the pointer carries no extra state. The
// function must return void, which is why Bio uses BIO_free_all and not BIO_free, which returns
// int.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* pointer) const { Free(pointer); }
};
// A null pointer is never passed to Free, so the result of an OpenSSL call can be wrapped at once
// and tested afterwards.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;
using Bio = Owned<BIO, BIO_free_all>;
using Cms = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = Owned<X509, X509_free>;

// Thrown by whichever step fails and caught in main, which prints the text and turns it into exit
// code 1.
struct Failure {
    std::string what;
};

Bio OpenForReading(const std::string& file) {
    Bio bio(BIO_new_file(file.c_str(), "rb"));
    if (!bio) throw Failure{"cannot read " + file};
    return bio;
}

std::vector<unsigned char> ReadBounded(const std::string& file) {
    const Bio bio = OpenForReading(file);
    // One byte more than allowed, so that a file that is too large shows itself: 1,048,576 bytes
    // pass, while 1,048,577 fill the buffer and are refused instead of being cut short unnoticed.
    std::vector<unsigned char> bytes(kMaxInputSize + 1);
    std::size_t got = 0;
    if (BIO_read_ex(bio.get(), bytes.data(), bytes.size(), &got) != 1 && got != 0) {
        throw Failure{"cannot read " + file};
    }
    if (got > static_cast<std::size_t>(kMaxInputSize)) throw Failure{file + " is too large"};
    // An empty file gives an empty vector, which the callers' parsers then refuse.
    bytes.resize(got);
    return bytes;
}

Cms ReadSignature(const std::string& file) {
    const std::vector<unsigned char> der = ReadBounded(file);
    // The parser moves this pointer past what it has read. If it does not stop exactly at the end,
    // the file has bytes after the structure and is refused.
    const unsigned char* next = der.data();
    Cms cms(d2i_CMS_ContentInfo(nullptr, &next, static_cast<long>(der.size())));
    if (!cms || next != der.data() + der.size()) throw Failure{file + " is no CMS signature"};
    return cms;
}

// The signer returned belongs to cms and must not be freed or used after it. With several signers
// it would be unclear whose value is stamped and who receives the token.
CMS_SignerInfo* OnlySigner(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
        throw Failure{"the signature must have exactly one signer"};
    }
    return sk_CMS_SignerInfo_value(signers, 0);
}

std::vector<unsigned char> SignatureValue(CMS_SignerInfo* signer) {
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    if (value == nullptr) throw Failure{"the signer has no signature value"};
    const unsigned char* bytes = ASN1_STRING_get0_data(value);
    // Copied, so the bytes do not depend on the signature structure staying alive.
    return {bytes, bytes + ASN1_STRING_length(value)};
}

void WriteFile(const std::string& file, const unsigned char* bytes, std::size_t size) {
    const Bio bio(BIO_new_file(file.c_str(), "wb"));
    std::size_t written = 0;
    // The flush brings out a failure that buffering would hide, such as a full disk, before
    // success is reported. Opening the file already empties it, so callers write only after all
    // their checks have passed.
    if (!bio || (size > 0 && BIO_write_ex(bio.get(), bytes, size, &written) != 1) ||
        written != size || BIO_flush(bio.get()) != 1) {
        throw Failure{"cannot write " + file};
    }
}

void WriteSignature(CMS_ContentInfo* cms, const std::string& outFile) {
    unsigned char* out = nullptr;
    // Given a null pointer, the encoder allocates the buffer itself; it has to be released with
    // OPENSSL_free, also when WriteFile throws.
    const int outSize = i2d_CMS_ContentInfo(cms, &out);
    if (outSize <= 0) throw Failure{"cannot encode the signature"};
    try {
        WriteFile(outFile, out, static_cast<std::size_t>(outSize));
    } catch (...) {
        OPENSSL_free(out);
        throw;
    }
    OPENSSL_free(out);
}

// Writes the raw value, not its digest. CheckQueryCovers later hashes these same bytes, so a query
// must be made over this file unchanged.
void WriteSignatureValue(const std::string& signatureFile, const std::string& valueFile) {
    const Cms cms = ReadSignature(signatureFile);
    const std::vector<unsigned char> value = SignatureValue(OnlySigner(cms.get()));
    WriteFile(valueFile, value.data(), value.size());
}

// Reads a whole file as one DER structure, under the same rule as ReadSignature: nothing may
// follow it. The caller names the type with its matching free and parse functions.
template <typename T, void (*Free)(T*), T* (*Parse)(T**, const unsigned char**, long)>
Owned<T, Free> ReadDer(const std::string& file, const std::string& what) {
    const std::vector<unsigned char> der = ReadBounded(file);
    const unsigned char* next = der.data();
    Owned<T, Free> parsed(Parse(nullptr, &next, static_cast<long>(der.size())));
    if (!parsed || next != der.data() + der.size()) throw Failure{file + " is no " + what};
    return parsed;
}

// The query must ask for a SHA-256 digest of exactly this signature value.
void CheckQueryCovers(TS_REQ* query, const std::vector<unsigned char>& value) {
    TS_MSG_IMPRINT* imprint = TS_REQ_get_msg_imprint(query);
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    const ASN1_OCTET_STRING* asked = TS_MSG_IMPRINT_get_msg(imprint);
    // The order matters: the lengths are compared before the bytes, so memcmp reads no further
    // than the 32 bytes that both sides hold.
    if (OBJ_obj2nid(algorithm) != NID_sha256 ||
        EVP_Digest(value.data(), value.size(), digest, &digestSize, EVP_sha256(), nullptr) != 1 ||
        static_cast<unsigned int>(ASN1_STRING_length(asked)) != digestSize ||
        std::memcmp(ASN1_STRING_get0_data(asked), digest, digestSize) != 0) {
        throw Failure{"the query is not over this signature's SHA-256"};
    }
}

// Links three files step by step: the query must cover this signature's value, and the reply must
// answer that query. Only then is the token attached, and OUT is not opened until everything has
// succeeded.
void AddToken(const std::string& signatureFile, const std::string& queryFile,
              const std::string& replyFile, const std::string& outFile) {
    const Cms cms = ReadSignature(signatureFile);
    CMS_SignerInfo* signer = OnlySigner(cms.get());
    const Owned<ASN1_OBJECT, ASN1_OBJECT_free> tokenId(OBJ_txt2obj(kTokenAttribute, 1));
    if (!tokenId) throw Failure{"cannot make the attribute id"};
    // The search starts before the first attribute (-1) and gives an index, so 0 is already a hit
    // and only a negative result means there is none.
    if (CMS_unsigned_get_attr_by_OBJ(signer, tokenId.get(), -1) >= 0) {
        throw Failure{"the signature has a timestamp already"};
    }
    const auto query = ReadDer<TS_REQ, TS_REQ_free, d2i_TS_REQ>(queryFile, "timestamp query");
    const auto reply = ReadDer<TS_RESP, TS_RESP_free, d2i_TS_RESP>(replyFile, "timestamp reply");
    CheckQueryCovers(query.get(), SignatureValue(signer));

    // Takes the expected imprint and nonce from the query, so the reply is measured against what
    // was asked and not against itself.
    const Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free> check(
        TS_REQ_to_TS_VERIFY_CTX(query.get(), nullptr));
    if (!check) throw Failure{"cannot check the reply"};
    // Replaces the flags that the conversion chose, so only these checks apply. The reply's status
    // needs no flag: TS_RESP_verify_response refuses one that was not granted before looking at
    // its token.
    TS_VERIFY_CTX_set_flags(check.get(), TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
    if (TS_RESP_verify_response(check.get(), reply.get()) != 1) {
        throw Failure{"the timestamp authority did not grant a token for this query"};
    }

    unsigned char* token = nullptr;
    const int tokenSize = i2d_PKCS7(TS_RESP_get_token(reply.get()), &token);
    // The call copies the encoded token, a DER SEQUENCE, so the buffer can be freed on success and
    // failure alike before the result is judged. Being unsigned, the attribute leaves the
    // signature value as it was, and the token's imprint still matches.
    const bool added =
        tokenSize > 0 && CMS_unsigned_add1_attr_by_OBJ(signer, tokenId.get(), V_ASN1_SEQUENCE,
                                                       token, tokenSize) == 1;
    OPENSSL_free(token);
    if (!added) throw Failure{"cannot add the token to the signature"};

    WriteSignature(cms.get(), outFile);
}

std::vector<Certificate> ReadCertificates(const std::string& file) {
    const Bio bio = OpenForReading(file);
    std::vector<Certificate> certificates;
    // Keeps the order of the file, on which Sign relies: the first certificate is the signer's,
    // the others its chain.
    while (Certificate certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        certificates.push_back(std::move(certificate));
    }
    ERR_clear_error();  // the end of the file reads as an error
    if (certificates.empty()) throw Failure{"no certificate in " + file};
    return certificates;
}

void Sign(const std::string& contentFile, const std::string& keyFile,
          const std::string& certificatesFile, const Velmora::Trust::ReleaseBinding& release,
          const std::string& outFile) {
    // Encoded first, so an unusable product or version is reported before the key is even opened.
    const std::optional<std::vector<unsigned char>> binding =
        Velmora::Trust::EncodeReleaseBinding(release);
    if (!binding) {
        throw Failure{
            "a product and a version must be printable ASCII, not empty, and the "
            "version without spaces"};
    }
    // The temporary Bio lives until the whole expression ends, so it is still open while the key
    // is read. With no callback given, OpenSSL asks on the terminal for the passphrase of an
    // encrypted key.
    const Key key(
        PEM_read_bio_PrivateKey(OpenForReading(keyFile).get(), nullptr, nullptr, nullptr));
    if (!key) throw Failure{"no private key in " + keyFile};
    const std::vector<Certificate> certificates = ReadCertificates(certificatesFile);
    // CMS_PARTIAL keeps the structure open, so that the chain and the signed attribute can be
    // added before CMS_final. CMS_BINARY hashes the content byte for byte, without converting line
    // ends, and CMS_DETACHED leaves it out of the output.
    constexpr unsigned flags = CMS_BINARY | CMS_DETACHED | CMS_NOSMIMECAP | CMS_PARTIAL;
    const Cms cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    // The signer is owned by cms and stays valid only as long as it does.
    CMS_SignerInfo* signer =
        cms ? CMS_add1_signer(cms.get(), certificates.front().get(), key.get(), EVP_sha256(), flags)
            : nullptr;
    if (signer == nullptr) throw Failure{"the key does not fit the certificate"};
    // Starts at 1 because CMS_add1_signer has already put the first certificate in.
    for (std::size_t index = 1; index < certificates.size(); ++index) {
        if (CMS_add1_cert(cms.get(), certificates[index].get()) != 1) {
            throw Failure{"cannot add the chain of " + certificatesFile};
        }
    }
    const Owned<ASN1_OBJECT, ASN1_OBJECT_free> bindingId(
        OBJ_txt2obj(Velmora::Trust::kReleaseBindingAttribute, 1));
    // Must come before CMS_final: the signature is made over the signed attributes, so one added
    // later would not be covered.
    if (!bindingId ||
        CMS_signed_add1_attr_by_OBJ(signer, bindingId.get(), V_ASN1_SEQUENCE, binding->data(),
                                    static_cast<int>(binding->size())) != 1) {
        throw Failure{"cannot add the release binding"};
    }
    const Bio content = OpenForReading(contentFile);
    // The content is read here, not earlier; its digest becomes a signed attribute and the
    // signature is computed.
    if (CMS_final(cms.get(), content.get(), nullptr, flags) != 1) {
        throw Failure{"cannot sign " + contentFile};
    }
    WriteSignature(cms.get(), outFile);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        // The count includes the command word, so sign with its six operands makes 7. It is tested
        // before arguments[0] is read, so a call without arguments ends at the usage text.
        if (arguments.size() == 7 && arguments[0] == "sign") {
            Sign(arguments[1], arguments[2], arguments[3], {arguments[4], arguments[5]},
                 arguments[6]);
        } else if (arguments.size() == 3 && arguments[0] == "signature-value") {
            WriteSignatureValue(arguments[1], arguments[2]);
        } else if (arguments.size() == 5 && arguments[0] == "add-token") {
            AddToken(arguments[1], arguments[2], arguments[3], arguments[4]);
        } else {
            std::cerr << "usage: cms-signature sign CONTENT KEY CERTIFICATES PRODUCT VERSION OUT\n"
                         "       cms-signature signature-value SIGNATURE VALUE\n"
                         "       cms-signature add-token SIGNATURE QUERY REPLY OUT\n";
            return 2;
        }
    } catch (const Failure& failure) {
        std::cerr << "cms-signature: " << failure.what << "\n";
        return 1;
    }
    return 0;
}
