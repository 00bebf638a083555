#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <optional>

#include "trust/openssl_pointers.h"

namespace Velmora::Trust {

// The parts of the publisher decision that work on OpenSSL's own types. Keep the system's
// cryptography headers out of files that include this one: their names clash with OpenSSL's.

// The certificates of TrustedPublishersFile(), any of which may end a chain; none when the file
// is missing, empty or unreadable. Chains are judged as of `asOf` (seconds since 1970) when
// given, else as of now.
X509StorePointer LoadTrustedPublishers(std::optional<std::int64_t> asOf = std::nullopt);

// The certificates of TrustedPublishersFile() and, when it exists, TrustedTimestampingFile(),
// any of which may end the chain of a timestamp authority; none when a file cannot be read.
X509StorePointer LoadTrustedTimestampAuthorities();

// Whether the certificate's own terms let it sign code: the codeSigning extended key usage, and
// digitalSignature when it has a key usage extension.
bool MaySignCode(X509* signer);

// Whether a signature made with this digest proves anything (SHA-2 or SHA-3, 256 bits or more).
bool IsStrongDigest(int nid);

// Both the digest and the one the signature algorithm names, when it names one, are strong.
bool AreStrongSignatureAlgorithms(int digestNid, int signatureNid);

}  // namespace Velmora::Trust
