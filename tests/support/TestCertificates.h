#pragma once

#include <filesystem>

// Certificates and keys for the tests, as PEM files. They are made once per test process on first
// use, in a temporary folder that is removed when the process exits. Keys have no passphrase.
// Every certificate is valid from yesterday for ten days, except where said otherwise: the CAs
// and timestamp authorities from 30 days ago.
namespace TestSupport {

// Which certificate an HTTPS server presents.
enum class ServerIdentity {
    Trusted,    // issued by the test CA for "localhost" and 127.0.0.1
    WrongHost,  // issued by the test CA for "wrong.invalid" only
    Untrusted,  // self-signed, for "localhost" and 127.0.0.1
};

// The CA a client trusts to accept the Trusted and WrongHost certificates.
std::filesystem::path CaCertificateFile();
std::filesystem::path ServerCertificateFile(ServerIdentity identity);
std::filesystem::path ServerKeyFile(ServerIdentity identity);

// Code signing: the signer is issued by the publisher CA with the codeSigning extended key usage;
// the untrusted signer has the same usage but is issued by another CA.
std::filesystem::path PublisherCaFile();
std::filesystem::path SignerCertificateFile();
std::filesystem::path SignerKeyFile();
std::filesystem::path UntrustedSignerCertificateFile();
std::filesystem::path UntrustedSignerKeyFile();
// Trusted like the signer, but with an RSA key (weak digests can be made with it only).
std::filesystem::path RsaSignerCertificateFile();
std::filesystem::path RsaSignerKeyFile();
// Like the untrusted signer, and issued by the publisher CA for TLS servers only (serverAuth), with
// RSA keys: a system verifier that checks RSA signatures only then gets as far as the publisher
// check.
std::filesystem::path RsaUntrustedSignerCertificateFile();
std::filesystem::path RsaUntrustedSignerKeyFile();
std::filesystem::path RsaServerCertificateFile();
std::filesystem::path RsaServerKeyFile();
// Trusted like the signer, but its key usage allows only key agreement.
std::filesystem::path KeyAgreementSignerCertificateFile();
std::filesystem::path KeyAgreementSignerKeyFile();
// Trusted like the RSA signer, but valid only from 20 until 10 days ago.
constexpr long kExpiredSignerValidFromDaysAgo = 20;
constexpr long kExpiredSignerValidUntilDaysAgo = 10;
std::filesystem::path ExpiredSignerCertificateFile();
std::filesystem::path ExpiredSignerKeyFile();
// The CA of the untrusted signers.
std::filesystem::path OtherCaFile();

// Timestamp authorities: the timeStamping extended key usage (critical), issued by the publisher
// CA, and the untrusted one by the other CA.
std::filesystem::path TimestampAuthorityCertificateFile();
std::filesystem::path TimestampAuthorityKeyFile();
std::filesystem::path UntrustedTimestampAuthorityCertificateFile();
std::filesystem::path UntrustedTimestampAuthorityKeyFile();

}  // namespace TestSupport
