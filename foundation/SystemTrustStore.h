#pragma once

#include <openssl/x509.h>

#include "platform/system/system_certificates.h"

namespace Velmora::Poco {

// Adds the system's certificates to an OpenSSL trust store, for systems whose stores OpenSSL does
// not read itself (Windows): the roots as anchors, the intermediate authorities only as links
// towards them. A self-issued intermediate is left out, since the store would take it for an
// anchor; certificates that do not parse are skipped. Returns how many certificates were added.
// Any thread, on a store nobody else uses meanwhile.
int AddSystemCertificates(X509_STORE* store, const Platform::SystemCertificates& certificates);

}  // namespace Velmora::Poco
