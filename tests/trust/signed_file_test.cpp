/*
 * Exercises signature checking for files that carry an appended signature, and the signer decision
 * used when the system has already matched a signature with its file. Most tests sign a small file
 * in the fixture's temporary folder, then change its bytes, its timestamp tokens or the trust
 * bundles, and compare the verdict with a table of expected ones. The trusted publishers path is a
 * setting shared by the whole process: the fixture points it at the test publisher's CA before
 * each of its tests, and a test that needs another bundle must replace it before it verifies.
 */
#include "tests/trust/signed_file_test.h"

#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/processes/module.h"
#include "tests/support/InProcessSigning.h"
#include "tests/support/TimestampAuthority.h"
#include "trust/trusted_publishers.h"

namespace Velmora::Trust::SignatureTests {

using namespace Velmora::Platform;
namespace {

// Taken before any test replaces it.
const fs::path defaultTrustedPublishers = TrustedPublishersFile();

// Round trip of signing and reading back, including the edge case of no content at all, where the
// file consists of nothing but signature and trailer.
TEST_F(CodeSignatureTest, SignedFilesVerify) {
    // The larger content takes many reads to digest.
    const std::pair<const char*, std::string> contents[] = {
        {"empty", ""}, {"text", "installer\n"}, {"binary", BinaryContent(300000)}};
    for (const auto& [name, content] : contents) {
        const fs::path file = SignedFile(name, content);
        // The Trust:: qualifier is needed: inside a test body the plain name SignedFile finds the
        // fixture's helper method, which writes and signs a file, and not the type under test.
        const Trust::SignedFile verified(file);
        EXPECT_TRUE(verified.verified()) << name;
        EXPECT_EQ(ReadBytes(file).substr(0, content.size()), content) << name;

        // The content is read without the signature, from any offset.
        ASSERT_EQ(verified.contentSize(), content.size()) << name;
        // Ten bytes more than the content are asked for, so a read that ran on into the appended
        // signature would return too large a count.
        std::string read(content.size() + 10, '\0');
        EXPECT_EQ(verified.ReadContent(0, read.data(), read.size()),
                  static_cast<std::int64_t>(content.size()))
            << name;
        EXPECT_EQ(read.substr(0, content.size()), content) << name;
        // For the 10 bytes of "installer\n" this is offset 5 and 5 bytes remain; for the empty
        // content it is 0 and the expected count is 0 as well.
        const std::uint64_t middle = content.size() / 2;
        EXPECT_EQ(verified.ReadContent(middle, read.data(), read.size()),
                  static_cast<std::int64_t>(content.size() - middle))
            << name;
        // Reading exactly at the end gives 0, which differs from the -1 that an unverified file
        // gives.
        EXPECT_EQ(verified.ReadContent(content.size(), read.data(), read.size()), 0) << name;
    }
}

// Each damage breaks one aspect of the layout: content, signature, 8-byte length, marker. With the
// 31 characters of the marker the trailer takes 39 bytes.
TEST_F(CodeSignatureTest, UnsignedDamagedOrUnreadableFilesFail) {
    const std::string content = BinaryContent(5000);
    const std::string signedBytes = ReadBytes(SignedFile("signed", content));
    // The sizes below are unsigned, so without this check a file that was too short would make the
    // subtraction wrap to a huge signature size.
    ASSERT_GT(signedBytes.size(), content.size() + kTrailerSize);
    const std::size_t signatureSize = signedBytes.size() - content.size() - kTrailerSize;
    // Offset of the length field in the undamaged file, and so also the end of the signature; the
    // byte before it is the last signature byte.
    const std::size_t lengthAt = signedBytes.size() - kTrailerSize;

    // Overwrites the length field, most significant byte first: 258 puts 1 in the seventh byte, 2
    // in the eighth and 0 in the others. The position comes from the current size, so it stays
    // right after bytes were removed or inserted in front of the trailer.
    const auto setLength = [](std::string& bytes, std::uint64_t length) {
        const std::size_t at = bytes.size() - kTrailerSize;
        for (int index = 7; index >= 0; --index, length >>= 8) bytes[at + index] = length & 0xFF;
    };
    // The length cases probe the bounds from both sides. A length of lengthAt claims everything
    // before the trailer and leaves no content, and lengthAt + 1 claims one byte more than exists.
    // UINT64_MAX plus the 39 trailer bytes wraps to 38 in 64 bits, so a bounds check that adds
    // first would take it for a small value.
    const std::pair<const char*, std::function<void(std::string&)>> damages[] = {
        {"unsigned", [&](std::string& bytes) { bytes = content; }},
        {"empty", [](std::string& bytes) { bytes.clear(); }},
        {"first content byte", [](std::string& bytes) { bytes[0] ^= 1; }},
        {"last content byte", [&](std::string& bytes) { bytes[content.size() - 1] ^= 1; }},
        {"first signature byte", [&](std::string& bytes) { bytes[content.size()] ^= 0x7F; }},
        {"last signature byte", [&](std::string& bytes) { bytes[lengthAt - 1] ^= 1; }},
        {"signature cut short, length adjusted",
         [&](std::string& bytes) {
             // Removes a block from the second half but leaves the right count for odd sizes too:
             // of 101 bytes, 50 go and 51 stay, which is what the adjusted length says. The
             // refusal must then come from the signature itself and not from a length mismatch.
             bytes.erase(content.size() + signatureSize / 2, signatureSize / 2);
             setLength(bytes, signatureSize - signatureSize / 2);
         }},
        {"byte between signature and trailer, counted",
         [&](std::string& bytes) {
             // The insertion moves the trailer by one byte, so the length has to be written
             // afterwards, at the trailer's new place. It counts the extra byte, which makes the
             // layout consistent while the signature has a byte left over at its end.
             bytes.insert(lengthAt, 1, '\0');
             setLength(bytes, signatureSize + 1);
         }},
        {"last marker byte", [](std::string& bytes) { bytes.back() = '\r'; }},
        {"trailer cut short", [](std::string& bytes) { bytes.pop_back(); }},
        {"trailer removed", [&](std::string& bytes) { bytes.resize(lengthAt); }},
        {"trailer only", [](std::string& bytes) { bytes.erase(0, bytes.size() - kTrailerSize); }},
        {"length zero", [&](std::string& bytes) { setLength(bytes, 0); }},
        {"length one short", [&](std::string& bytes) { setLength(bytes, signatureSize - 1); }},
        {"length one long", [&](std::string& bytes) { setLength(bytes, signatureSize + 1); }},
        {"length of all before the trailer",
         [&](std::string& bytes) { setLength(bytes, lengthAt); }},
        {"length past the start", [&](std::string& bytes) { setLength(bytes, lengthAt + 1); }},
        {"length wrapping around", [&](std::string& bytes) { setLength(bytes, UINT64_MAX); }},
    };
    for (const auto& [name, damage] : damages) {
        // A fresh copy for each case, so that damages do not add up.
        std::string bytes = signedBytes;
        damage(bytes);
        const fs::path file = folder / name;
        WriteBytes(file, bytes);
        const Trust::SignedFile checked(file);
        EXPECT_FALSE(checked.verified()) << name;
        char buffer[16];
        // A file that fails must give nothing away: its content size is 0 and a read returns -1,
        // even where the content bytes themselves are intact.
        EXPECT_EQ(checked.contentSize(), 0u) << name;
        EXPECT_EQ(checked.ReadContent(0, buffer, sizeof buffer), -1) << name;
    }
    // Paths that cannot be read as a file, a missing one and a folder, give a plain false.
    EXPECT_FALSE(VerifyCodeSignature(folder / "missing"));
    EXPECT_FALSE(VerifyCodeSignature(folder));
}

// Trust depends on the bundle as well as on the signer. A CA may stand anywhere in the bundle, and
// the signer's own certificate may stand there in place of its CA. A TLS server certificate is
// refused even when its CA is in the bundle, because issuing CA and purpose must both fit.
TEST_F(CodeSignatureTest, AcceptsOnlyCodeSigningSignersOfTheBundle) {
    using namespace TestSupport;
    const std::string publisherCa = ReadBytes(PublisherCaFile());
    const std::string tlsCa = ReadBytes(CaCertificateFile());
    struct Case {
        const char* name;
        fs::path key;
        fs::path certificate;
        std::optional<std::string> bundle;  // none: no bundle file
        bool verifies;
    };
    const Case cases[] = {
        {"signer, its CA", SignerKeyFile(), SignerCertificateFile(), publisherCa, true},
        {"signer, its CA after another", SignerKeyFile(), SignerCertificateFile(),
         tlsCa + publisherCa, true},
        {"signer, its own certificate", SignerKeyFile(), SignerCertificateFile(),
         ReadBytes(SignerCertificateFile()), true},
        {"signer, another CA", SignerKeyFile(), SignerCertificateFile(), tlsCa, false},
        {"signer, empty bundle", SignerKeyFile(), SignerCertificateFile(), "", false},
        {"signer, bundle not PEM", SignerKeyFile(), SignerCertificateFile(), "not PEM\n", false},
        {"signer, no bundle", SignerKeyFile(), SignerCertificateFile(), std::nullopt, false},
        {"signer from another CA", UntrustedSignerKeyFile(), UntrustedSignerCertificateFile(),
         publisherCa, false},
        {"TLS server, its CA", ServerKeyFile(ServerIdentity::Trusted),
         ServerCertificateFile(ServerIdentity::Trusted), tlsCa, false},
    };
    for (const Case& trust : cases) {
        const fs::path file = SignedFile(trust.name, "installer\n", trust.key, trust.certificate);
        const fs::path bundle = folder / (std::string(trust.name) + ".pem");
        // When the case has no bundle, the path set below names a file that does not exist. This
        // is a different case from an empty bundle, and both must refuse.
        if (trust.bundle) WriteBytes(bundle, *trust.bundle);
        SetTrustedPublishersFile(bundle);
        EXPECT_EQ(VerifyCodeSignature(file), trust.verifies) << trust.name;
    }
}

// A signer whose certificate has expired since passes only with a timestamp that proves the
// signature was made while it was valid, by an authority we trust, over this very signature.
TEST_F(CodeSignatureTest, ExpiredSignersNeedATrustedTimestampFromTheirValidity) {
    using namespace TestSupport;
    // The times used here bracket the expired signer's validity: 15 days ago lies within it, 25
    // days ago before it and 5 days ago after it. Changing the validity of that test certificate
    // means changing these offsets too.
    const std::int64_t whileValid = DaysFromNow(-15);
    const TimestampServer trusted(TimestampAuthorityCertificateFile(), TimestampAuthorityKeyFile(),
                                  whileValid);
    const TimestampServer trustedNow(TimestampAuthorityCertificateFile(),
                                     TimestampAuthorityKeyFile(), DaysFromNow(0));
    // Same time as the trusted server, so that only the authority differs and a refusal cannot be
    // blamed on the date.
    const TimestampServer untrusted(UntrustedTimestampAuthorityCertificateFile(),
                                    UntrustedTimestampAuthorityKeyFile(), whileValid);
    const TimestampServer beforeValidity(TimestampAuthorityCertificateFile(),
                                         TimestampAuthorityKeyFile(), DaysFromNow(-25));
    const TimestampServer afterValidity(TimestampAuthorityCertificateFile(),
                                        TimestampAuthorityKeyFile(), DaysFromNow(-5));
    const fs::path expiredKey = ExpiredSignerKeyFile();
    const fs::path expired = ExpiredSignerCertificateFile();
    struct Case {
        const char* name;
        fs::path key;
        fs::path certificate;
        std::string timestampUrl;
        bool verifies;
    };
    // The last rows show that a timestamp adds no trust: a token from an untrusted authority
    // spoils a signer who would pass without one, and a good token does not help a signer from
    // another CA.
    const Case cases[] = {
        {"expired, no timestamp", expiredKey, expired, "", false},
        {"expired, timestamp from its validity", expiredKey, expired, trusted.url(), true},
        {"expired, timestamp from an untrusted authority", expiredKey, expired, untrusted.url(),
         false},
        {"expired, timestamp before its validity", expiredKey, expired, beforeValidity.url(),
         false},
        {"expired, timestamp after its validity", expiredKey, expired, afterValidity.url(), false},
        {"valid, timestamp from now", SignerKeyFile(), SignerCertificateFile(), trustedNow.url(),
         true},
        // A token is checked whenever there is one.
        {"valid, timestamp from an untrusted authority", SignerKeyFile(), SignerCertificateFile(),
         untrusted.url(), false},
        {"from another CA, timestamp from now", UntrustedSignerKeyFile(),
         UntrustedSignerCertificateFile(), trustedNow.url(), false},
    };
    for (const Case& c : cases) {
        // The server at the URL is asked during signing, so the servers above have to live until
        // the last file is signed.
        const fs::path file =
            SignedFile(c.name, "installer\n", c.key, c.certificate, c.timestampUrl);
        EXPECT_EQ(VerifyCodeSignature(file), c.verifies) << c.name;
    }

    // The timestamp vouches for the signature, not for content changed after it.
    const fs::path stamped =
        SignedFile("stamped", BinaryContent(3000), expiredKey, expired, trusted.url());
    // Verifying first shows that the later refusal is due to the one changed content byte and not
    // to the expired certificate.
    ASSERT_TRUE(VerifyCodeSignature(stamped));
    std::string bytes = ReadBytes(stamped);
    bytes[10] ^= 1;
    WriteBytes(stamped, bytes);
    EXPECT_FALSE(VerifyCodeSignature(stamped));
}

// Tokens are swapped after signing, with content and signer left as they were, so the verdict
// turns on how the token fits the signature.
TEST_F(CodeSignatureTest, TimestampTokensThatDoNotFitTheSignatureAreRefused) {
    using namespace TestSupport;
    const TimestampServer authority(TimestampAuthorityCertificateFile(),
                                    TimestampAuthorityKeyFile(), DaysFromNow(-15));
    const auto expiredSigned = [&](const std::string& name) {
        // The name goes into the content, so each file has a signature of its own and a token
        // taken from "source" belongs to none of the others.
        return SignedFile(name, "installer " + name + "\n", ExpiredSignerKeyFile(),
                          ExpiredSignerCertificateFile(), authority.url());
    };
    const std::optional<std::vector<Der>> token = TimestampTokens(expiredSigned("source"));
    ASSERT_TRUE(token && token->size() == 1);
    // Refers into the token list above, which therefore has to outlive the cases that capture it.
    const Der& other = token->front();
    const std::pair<const char*, std::function<std::vector<Der>(const Der& own)>> cases[] = {
        {"token of another signature", [&](const Der&) { return std::vector<Der>{other}; }},
        {"its own token twice",
         [](const Der& own) {
             return std::vector<Der>{own, own};
         }},
        {"a byte of the token changed",
         [](Der own) {
             // The token is taken by value here because it is modified. The changed byte is the
             // twentieth from the end, which leaves the length of the token as it was.
             own[own.size() - 20] ^= 1;
             return std::vector<Der>{own};
         }},
        {"no token inside",
         [](const Der&) {
             return std::vector<Der>{{0x30, 0x03, 0x02, 0x01, 0x01}};
         }},
    };
    for (const auto& [name, tokens] : cases) {
        const fs::path file = expiredSigned(name);
        // The file must pass with its own token first; otherwise the refusal after the swap would
        // prove nothing.
        ASSERT_TRUE(VerifyCodeSignature(file)) << name;
        ASSERT_TRUE(SetTimestampTokens(file, tokens(TimestampTokens(file)->front()))) << name;
        EXPECT_FALSE(VerifyCodeSignature(file)) << name;
    }
}

// Authorities may be trusted in a bundle of their own beside the publishers', which vouches for
// timestamps only.
TEST_F(CodeSignatureTest, TimestampAuthoritiesOfTheirOwnBundle) {
    using namespace TestSupport;
    // This authority's CA is not in the publishers' bundle, so its timestamps can count only
    // through the separate bundle.
    const TimestampServer otherAuthority(UntrustedTimestampAuthorityCertificateFile(),
                                         UntrustedTimestampAuthorityKeyFile(), DaysFromNow(-15));
    const std::string publisherCa = ReadBytes(PublisherCaFile());
    const std::string otherCa = ReadBytes(OtherCaFile());
    struct Case {
        const char* name;
        std::optional<std::string> timestampingBundle;  // none: no such file
        fs::path key;
        fs::path certificate;
        bool verifies;
    };
    // The third row guards the separation of the two bundles: a CA trusted for timestamps must not
    // make a signer it issued acceptable, even though the timestamp itself is good.
    const Case cases[] = {
        {"no authorities bundle", std::nullopt, ExpiredSignerKeyFile(),
         ExpiredSignerCertificateFile(), false},
        {"authority's CA in it", otherCa, ExpiredSignerKeyFile(), ExpiredSignerCertificateFile(),
         true},
        {"authority's CA in it, signer of that CA", otherCa, UntrustedSignerKeyFile(),
         UntrustedSignerCertificateFile(), false},
        {"another CA in it", publisherCa, ExpiredSignerKeyFile(), ExpiredSignerCertificateFile(),
         false},
        {"not PEM", std::string("not PEM\n"), ExpiredSignerKeyFile(),
         ExpiredSignerCertificateFile(), false},
    };
    for (const Case& c : cases) {
        // The authorities bundle has a fixed name beside the publishers' file, so each case needs
        // a folder of its own, or a bundle left by an earlier case would be found. The suffix
        // keeps the folder's name apart from the signed file, which is named after the case alone.
        const fs::path bundles = folder / (std::string(c.name) + " bundles");
        fs::create_directory(bundles);
        WriteBytes(bundles / "publishers.pem", publisherCa);
        if (c.timestampingBundle) {
            WriteBytes(bundles / "trusted-timestamping.pem", *c.timestampingBundle);
        }
        SetTrustedPublishersFile(bundles / "publishers.pem");
        // The authorities path follows the publishers path, so setting the latter is enough to
        // move both.
        EXPECT_EQ(TrustedTimestampingFile(), bundles / "trusted-timestamping.pem");
        const fs::path file =
            SignedFile(c.name, "installer\n", c.key, c.certificate, otherAuthority.url());
        EXPECT_EQ(VerifyCodeSignature(file), c.verifies) << c.name;
    }
}

// Converts the first certificate of a PEM file to DER. The result is empty when the file holds no
// readable certificate, so callers that rely on it have to check for that.
Der DerOf(const fs::path& pemFile) {
    const std::string pem = ReadBytes(pemFile);
    // The BIO reads straight from the string without copying it, so the string is declared first
    // and is destroyed last.
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    // Starting from null makes i2d_X509 allocate the buffer itself, which then has to be released
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    const int size = certificate ? i2d_X509(certificate.get(), &der) : 0;
    // A failed encoding returns a negative size, which is raised to 0 here; with the null pointer
    // that gives an empty range.
    Der bytes(der, der + std::max(size, 0));
    OPENSSL_free(der);
    return bytes;
}

// The same decision for a signature that the system's own verifier has matched with the file.
TEST_F(CodeSignatureTest, SignerCheckForSystemVerifiedSignatures) {
    using namespace TestSupport;
    // Algorithms are passed as dotted object identifiers. The plain RSA one names no digest, while
    // the ECDSA and SHA-1 with RSA ones do, so a weak digest can show up in either argument and
    // both have to be examined.
    const std::string sha256 = "2.16.840.1.101.3.4.2.1";
    const std::string sha1 = "1.3.14.3.2.26";
    const std::string rsa = "1.2.840.113549.1.1.1";
    const std::string ecdsaSha256 = "1.2.840.10045.4.3.2";
    const std::string sha1WithRsa = "1.2.840.113549.1.1.5";
    const Der signer = DerOf(RsaSignerCertificateFile());
    // An empty certificate would make the refusals below pass for the wrong reason, and would put
    // the end of the shortened copy out of range.
    ASSERT_FALSE(signer.empty());
    // One byte missing here and one byte too many below: the encoding has to fill its buffer
    // exactly.
    const Der cut(signer.begin(), signer.begin() + (signer.size() - 1));
    Der extended = signer;
    extended.push_back(0);
    struct Case {
        const char* name;
        Der signer;
        std::vector<Der> certificates;
        std::string digest;
        std::string signature;
        bool trusted;
    };
    // The carried certificates need not include the signer, as the EC row shows, but each one that
    // is there must be readable: a damaged extra one refuses an otherwise good signer.
    const Case cases[] = {
        {"RSA signer", signer, {signer}, sha256, rsa, true},
        {"EC signer", DerOf(SignerCertificateFile()), {}, sha256, ecdsaSha256, true},
        {"signer and its CA carried",
         signer,
         {signer, DerOf(PublisherCaFile())},
         sha256,
         rsa,
         true},
        {"SHA-1 digest", signer, {signer}, sha1, rsa, false},
        {"SHA-1 in the signature algorithm", signer, {signer}, sha256, sha1WithRsa, false},
        {"unknown digest", signer, {signer}, "1.2.3.4", rsa, false},
        {"signer from another CA",
         DerOf(RsaUntrustedSignerCertificateFile()),
         {},
         sha256,
         rsa,
         false},
        {"TLS server of the publisher CA",
         DerOf(RsaServerCertificateFile()),
         {},
         sha256,
         rsa,
         false},
        {"key usage without digitalSignature",
         DerOf(KeyAgreementSignerCertificateFile()),
         {},
         sha256,
         ecdsaSha256,
         false},
        {"signer cut short", cut, {}, sha256, rsa, false},
        {"bytes after the signer", extended, {}, sha256, rsa, false},
        {"a carried certificate unreadable", signer, {signer, cut}, sha256, rsa, false},
        {"no signer", {}, {signer}, sha256, rsa, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTrustedCodeSigner(c.signer, c.certificates, c.digest, c.signature), c.trusted)
            << c.name;
    }
    // The same arguments passed in the table's first row, so only the change of bundle can turn
    // the answer.
    SetTrustedPublishersFile(CaCertificateFile());
    EXPECT_FALSE(IsTrustedCodeSigner(signer, {signer}, sha256, rsa)) << "another bundle";
    SetTrustedPublishersFile(folder / "missing.pem");
    EXPECT_FALSE(IsTrustedCodeSigner(signer, {signer}, sha256, rsa)) << "no bundle";
}

// Does not use the fixture, whose setup replaces the path; the value compared was saved during
// static initialization, before any test ran.
TEST(TrustedPublishersFile, DefaultsToTheBuildSettingBesideTheExecutable) {
    EXPECT_EQ(defaultTrustedPublishers,
              fs::u8path(ModuleFileName()).parent_path() / UPDATER_TRUSTED_PUBLISHERS);
}

}  // namespace
}  // namespace Velmora::Trust::SignatureTests
