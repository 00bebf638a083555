/*
 * Supplies two callbacks for a Poco TLS context: one answers requests for a private key's
 * passphrase, the other handles certificates that failed verification. The second turns the
 * validity dates into text, writes one message if the log takes it, and then refuses the
 * certificate. Neither callback keeps state of its own between calls.
 */
#include "foundation/TlsHandlers.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/Timestamp.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <sstream>

#include "foundation/CLog.h"

namespace Velmora::Poco {

namespace {

const std::string certificateChannel = "ssl";
const std::string dateFormat = "%w, %d %b %Y %H:%M:%S %Z";

// Parses the time by the format its ASN.1 type calls for, then prints it by dateFormat: the
// UTCTime 250131120000Z becomes "Fri, 31 Jan 2025 12:00:00 GMT". The argument `which` only names
// the field in the exception.
std::string FormatValidityDate(const ASN1_TIME* time, const std::string& which) {
    // The length is passed explicitly because the data of an ASN1_STRING need not end in a NUL.
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                           static_cast<std::size_t>(ASN1_STRING_length(time)));
    std::string format;
    // UTCTime writes the year with two digits and GeneralizedTime with four; the wrong format
    // would shift every field after the year.
    if (ASN1_STRING_type(time) == V_ASN1_UTCTIME) {
        format = "%y%m%d%H%M%S";
    } else if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) {
        format = "%Y%m%d%H%M%S";
    } else {
        throw ::Poco::NotImplementedException("Unsupported date/time format in " + which);
    }
    int timeZone = 0;
    const ::Poco::DateTime date = ::Poco::DateTimeParser::parse(format, text, timeZone);
    return ::Poco::DateTimeFormatter::format(date, dateFormat);
}

}  // namespace

MyEmptyPassphraseHandler::MyEmptyPassphraseHandler(bool onServerSide)
    : PrivateKeyPassphraseHandler(onServerSide) {}

void MyEmptyPassphraseHandler::onPrivateKeyRequested(const void*, std::string& privateKey) {
    // Despite its name, this parameter is where Poco expects the passphrase, not the key.
    privateKey.clear();
}

MyRejectCertificateHandler::MyRejectCertificateHandler(bool onServerSide)
    : InvalidCertificateHandler(onServerSide) {}

void MyRejectCertificateHandler::onInvalidCertificate(
    const void*, ::Poco::Net::VerificationErrorArgs& errorCert) {
    const ::Poco::Net::X509Certificate& certificate = errorCert.certificate();
    const X509* x509 = certificate.certificate();
    const std::string now = ::Poco::DateTimeFormatter::format(::Poco::Timestamp(), dateFormat);
    // The get0 functions return pointers into the certificate, so nothing is freed here.
    const std::string validUntil = FormatValidityDate(X509_get0_notAfter(x509), "notAfter");
    const std::string validFrom = FormatValidityDate(X509_get0_notBefore(x509), "notBefore");

    CLog* log = CLog::Instance();
    if (log->IsEnabled(4, certificateChannel)) {
        std::ostringstream message;
        message << " Certificate rejected: " << errorCert.errorMessage()
                << " error: " << errorCert.errorNumber() << " depth: " << errorCert.errorDepth()
                << " issuer: " << certificate.issuerName()
                << " subject: " << certificate.subjectName()
                << " common name: " << certificate.commonName() << " valid from: " << validFrom
                << " valid until: " << validUntil << " now: " << now;
        log->Write(4, message, certificateChannel);
    }
    // Kept outside the log check, so that the refusal does not depend on the log level.
    errorCert.setIgnoreError(false);
}

}  // namespace Velmora::Poco
