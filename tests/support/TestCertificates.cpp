/*
 * Makes a set of PEM certificates and keys with OpenSSL in a temporary folder, and hands out their
 * paths. The first path asked for builds the whole set; later calls share it for the life of the
 * process. Each certificate passes through Issue, which makes a key, fills in the fields, adds the
 * extensions and signs, and is then written to disk. Authorities come before what they issue,
 * since their keys exist only in memory. A step that fails throws, so no caller gets a path into a
 * half-made set.
 */
#include "tests/support/TestCertificates.h"

#include <Poco/TemporaryFile.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

namespace TestSupport {
namespace {

// In seconds, the unit X509_gmtime_adj takes: one day back is -86400.
constexpr long kDay = 24 * 60 * 60;

// These deleters let unique_ptr release OpenSSL objects with the matching free function, also when
// Require throws halfway.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BignumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};

// A key and the certificate issued for it.
struct Credential {
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::unique_ptr<X509, CertificateFree> certificate;
};

// The value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". Only the pointer is
// held, so the text must last until Issue returns.
struct Extension {
    int nid;
    const char* value;
};

// OpenSSL results convert to bool here: a null pointer or a zero return counts as failure.
void Require(bool done, const std::string& what) {
    if (!done) throw std::runtime_error("Making the test certificates failed: " + what);
}

void AddExtension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // X509_add_ext stores a copy, at the end for -1, so the extension made here still has to be
    // freed. The value doubles as the error text.
    Require(extension && X509_add_ext(certificate, extension, -1), value);
    X509_EXTENSION_free(extension);
}

// Random serials, as a CA would give, keep issuer and serial unique: signatures name their signer
// by that pair.
void SetRandomSerial(X509* certificate) {
    std::unique_ptr<BIGNUM, BignumFree> serial(BN_new());
    // With at most 63 random bits the serial is not negative and fits in eight bytes. It is
    // written straight into the certificate's own serial field.
    Require(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
                BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)),
            "serial number");
}

// Ec gives a P-256 key, Rsa a 2048-bit one, which takes noticeably longer to make.
enum class KeyType { Ec, Rsa };

// When a certificate is valid, in days from now.
struct Validity {
    // Negative days lie in the past: {-1, 9} runs from this time yesterday to nine days from now.
    long from;
    long until;
};
constexpr Validity kUsualValidity{-1, 9};
// Long enough back for the signer that has expired since, and for timestamps from its time.
constexpr Validity kAuthorityValidity{-30, 9};

// Without an issuer the certificate is self-signed.
Credential Issue(const std::string& commonName, const Credential* issuer,
                 std::initializer_list<Extension> extensions, KeyType keyType = KeyType::Ec,
                 Validity validity = kUsualValidity) {
    Credential made{std::unique_ptr<EVP_PKEY, KeyFree>(keyType == KeyType::Ec ? EVP_EC_gen("P-256")
                                                                              : EVP_RSA_gen(2048)),
                    std::unique_ptr<X509, CertificateFree>(X509_new())};
    Require(made.key && made.certificate, "new key for " + commonName);
    X509* certificate = made.certificate.get();
    // A self-signed certificate is its own signer, so the issuer name and the extension context
    // below refer back to the certificate being built.
    X509* signer = issuer ? issuer->certificate.get() : certificate;

    SetRandomSerial(certificate);
    X509_NAME* subject = X509_get_subject_name(certificate);
    // The order matters: the subject's common name is added before the issuer name is copied from
    // the signer, because for a self-signed certificate both are the same name. The subject
    // pointer belongs to the certificate, so adding to it edits the certificate in place.
    Require(X509_set_version(certificate, X509_VERSION_3) &&
                X509_gmtime_adj(X509_getm_notBefore(certificate), validity.from * kDay) &&
                X509_gmtime_adj(X509_getm_notAfter(certificate), validity.until * kDay) &&
                X509_NAME_add_entry_by_txt(
                    subject, "CN", MBSTRING_UTF8,
                    reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) &&
                X509_set_issuer_name(certificate, X509_get_subject_name(signer)) &&
                X509_set_pubkey(certificate, made.key.get()),
            "fields of " + commonName);

    X509V3_CTX context;
    X509V3_set_ctx(&context, signer, certificate, nullptr, nullptr, 0);
    // The "hash" is taken from the public key, which must therefore be set already. Every
    // certificate gets this identifier, so an issuer has one for "keyid:always" to copy; without
    // it that extension would fail.
    AddExtension(certificate, context, NID_subject_key_identifier, "hash");
    if (issuer) AddExtension(certificate, context, NID_authority_key_identifier, "keyid:always");
    for (const Extension& extension : extensions) {
        AddExtension(certificate, context, extension.nid, extension.value);
    }
    EVP_PKEY* signingKey = issuer ? issuer->key.get() : made.key.get();
    // Signing comes last because the signature covers all the fields and extensions; a change
    // after it would make the certificate invalid.
    Require(X509_sign(certificate, signingKey, EVP_sha256()) > 0, "signing " + commonName);
    return made;
}

// Self-signed, and valid from 30 days back, so that it also covers certificates whose own validity
// began in that time.
Credential MakeCa(const std::string& commonName) {
    return Issue(commonName, nullptr,
                 {{NID_basic_constraints, "critical,CA:TRUE"},
                  {NID_key_usage, "critical,keyCertSign,cRLSign"}},
                 KeyType::Ec, kAuthorityValidity);
}

// A null issuer makes the certificate self-signed. Clients match the host against
// alternativeNames, in the form "DNS:name,IP:address", rather than against the common name.
Credential MakeServer(const std::string& commonName, const char* alternativeNames,
                      const Credential* issuer, KeyType keyType = KeyType::Ec) {
    return Issue(commonName, issuer,
                 {{NID_basic_constraints, "critical,CA:FALSE"},
                  {NID_key_usage, "critical,digitalSignature"},
                  {NID_ext_key_usage, "serverAuth"},
                  {NID_subject_alt_name, alternativeNames}},
                 keyType);
}

// The defaults give a P-256 signer that is valid now and may sign; callers change one property at
// a time to get a signer that should be refused or handled differently.
Credential MakeSigner(const std::string& commonName, const Credential& issuer,
                      const char* keyUsage = "critical,digitalSignature",
                      KeyType keyType = KeyType::Ec, Validity validity = kUsualValidity) {
    return Issue(commonName, &issuer,
                 {{NID_basic_constraints, "critical,CA:FALSE"},
                  {NID_key_usage, keyUsage},
                  {NID_ext_key_usage, "codeSigning"}},
                 keyType, validity);
}

// Verifiers expect time stamping to be the sole extended usage and marked critical. The long
// validity lets the authority vouch for times up to 30 days back.
Credential MakeTimestampAuthority(const std::string& commonName, const Credential& issuer) {
    return Issue(commonName, &issuer,
                 {{NID_basic_constraints, "critical,CA:FALSE"},
                  {NID_key_usage, "critical,digitalSignature"},
                  {NID_ext_key_usage, "critical,timeStamping"}},
                 KeyType::Ec, kAuthorityValidity);
}

// The path goes to OpenSSL as UTF-8, which it also expects on Windows. The file is closed when the
// returned pointer is destroyed.
std::unique_ptr<BIO, BioFree> OpenForWriting(const std::filesystem::path& file) {
    std::unique_ptr<BIO, BioFree> out(BIO_new_file(file.u8string().c_str(), "w"));
    Require(out != nullptr, "opening " + file.string());
    return out;
}

// The server files are named after the identity.
std::string ServerFileStem(ServerIdentity identity) {
    switch (identity) {
        case ServerIdentity::Trusted:
            return "localhost";
        case ServerIdentity::WrongHost:
            return "wrong-host";
        case ServerIdentity::Untrusted:
            return "self-signed";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast.
    throw std::invalid_argument("unknown server identity");
}

class CertificateFiles {
public:
    CertificateFiles() {
        // Poco's TemporaryFile only picks a unique name, so the folder has to be created before
        // the first write.
        folder.createDirectories();
        const Credential ca = MakeCa("Test CA");
        WriteCertificate(ca, "ca.pem");
        Write(MakeServer("localhost", "DNS:localhost,IP:127.0.0.1", &ca),
              ServerFileStem(ServerIdentity::Trusted));
        // Chains to the same CA as the trusted server, so that only the host name check can fail.
        Write(MakeServer("wrong.invalid", "DNS:wrong.invalid", &ca),
              ServerFileStem(ServerIdentity::WrongHost));
        // The names are right but there is no issuer, so only the chain of trust is missing.
        Write(MakeServer("localhost", "DNS:localhost,IP:127.0.0.1", nullptr),
              ServerFileStem(ServerIdentity::Untrusted));

        const Credential publisherCa = MakeCa("Test Publisher CA");
        WriteCertificate(publisherCa, "publisher-ca.pem");
        Write(MakeSigner("Test Signer", publisherCa), "signer");
        Write(MakeSigner("Test RSA Signer", publisherCa, "critical,digitalSignature", KeyType::Rsa),
              "rsa-signer");
        // Its key and certificate match, but the critical key usage permits key agreement and not
        // signatures.
        Write(MakeSigner("Test Key Agreement Signer", publisherCa, "critical,keyAgreement"),
              "key-agreement-signer");
        // Days ago become negative offsets, so both ends of the validity are counted back from
        // now.
        Write(MakeSigner("Test Expired Signer", publisherCa, "critical,digitalSignature",
                         KeyType::Rsa,
                         {-kExpiredSignerValidFromDaysAgo, -kExpiredSignerValidUntilDaysAgo}),
              "expired-signer");
        Write(MakeTimestampAuthority("Test Timestamp Authority", publisherCa), "tsa");
        // A second root, apart from the publisher's: what it issues is well formed and fails only
        // for someone who does not trust this root.
        const Credential otherCa = MakeCa("Test Other CA");
        WriteCertificate(otherCa, "other-ca.pem");
        Write(MakeTimestampAuthority("Test Untrusted Timestamp Authority", otherCa),
              "untrusted-tsa");
        Write(MakeSigner("Test Untrusted Signer", otherCa), "untrusted-signer");
        Write(MakeSigner("Test RSA Untrusted Signer", otherCa, "critical,digitalSignature",
                         KeyType::Rsa),
              "rsa-untrusted-signer");
        // Issued by the publisher CA but for serverAuth, not codeSigning, so a check of the chain
        // alone would not tell it from a signer.
        Write(MakeServer("localhost", "DNS:localhost", &publisherCa, KeyType::Rsa), "rsa-server");
    }

    std::filesystem::path File(const std::string& name) const {
        return std::filesystem::path(folder.path()) / name;
    }

private:
    void WriteCertificate(const Credential& credential, const std::string& name) {
        // The temporary writer lives until the end of the full expression, so the file is flushed
        // and closed by the time this returns.
        Require(PEM_write_bio_X509(OpenForWriting(File(name)).get(), credential.certificate.get()),
                "writing " + name);
    }

    // Writes stem.pem (the certificate) and stem.key (its key).
    void Write(const Credential& credential, const std::string& stem) {
        WriteCertificate(credential, stem + ".pem");
        // No cipher and no passphrase are given, so the key is stored unencrypted and loads
        // without a prompt.
        Require(
            PEM_write_bio_PrivateKey(OpenForWriting(File(stem + ".key")).get(),
                                     credential.key.get(), nullptr, nullptr, 0, nullptr, nullptr),
            "writing " + stem + ".key");
    }

    // Removed with its contents when the process exits.
    Poco::TemporaryFile folder;
};

std::filesystem::path File(const std::string& name) {
    // Built on the first call, once even if threads race for it. If the constructor throws, the
    // next call tries again.
    static const CertificateFiles files;
    return files.File(name);
}

}  // namespace

std::filesystem::path CaCertificateFile() { return File("ca.pem"); }

// The certificate and key paths come from the same stem, so for one identity they always belong
// together.
std::filesystem::path ServerCertificateFile(ServerIdentity identity) {
    return File(ServerFileStem(identity) + ".pem");
}

std::filesystem::path ServerKeyFile(ServerIdentity identity) {
    return File(ServerFileStem(identity) + ".key");
}

// The root for the signers, the RSA server and the timestamp authority, except those named
// untrusted.
std::filesystem::path PublisherCaFile() { return File("publisher-ca.pem"); }
std::filesystem::path SignerCertificateFile() { return File("signer.pem"); }
std::filesystem::path SignerKeyFile() { return File("signer.key"); }
std::filesystem::path UntrustedSignerCertificateFile() { return File("untrusted-signer.pem"); }
std::filesystem::path UntrustedSignerKeyFile() { return File("untrusted-signer.key"); }
std::filesystem::path RsaSignerCertificateFile() { return File("rsa-signer.pem"); }
std::filesystem::path RsaSignerKeyFile() { return File("rsa-signer.key"); }
std::filesystem::path RsaUntrustedSignerCertificateFile() {
    return File("rsa-untrusted-signer.pem");
}
std::filesystem::path RsaUntrustedSignerKeyFile() { return File("rsa-untrusted-signer.key"); }
std::filesystem::path RsaServerCertificateFile() { return File("rsa-server.pem"); }
std::filesystem::path RsaServerKeyFile() { return File("rsa-server.key"); }
std::filesystem::path KeyAgreementSignerCertificateFile() {
    return File("key-agreement-signer.pem");
}
std::filesystem::path KeyAgreementSignerKeyFile() { return File("key-agreement-signer.key"); }
std::filesystem::path ExpiredSignerCertificateFile() { return File("expired-signer.pem"); }
std::filesystem::path ExpiredSignerKeyFile() { return File("expired-signer.key"); }
// The root that the untrusted signers and the untrusted timestamp authority chain to.
std::filesystem::path OtherCaFile() { return File("other-ca.pem"); }
std::filesystem::path TimestampAuthorityCertificateFile() { return File("tsa.pem"); }
std::filesystem::path TimestampAuthorityKeyFile() { return File("tsa.key"); }
std::filesystem::path UntrustedTimestampAuthorityCertificateFile() {
    return File("untrusted-tsa.pem");
}
std::filesystem::path UntrustedTimestampAuthorityKeyFile() { return File("untrusted-tsa.key"); }

}  // namespace TestSupport
