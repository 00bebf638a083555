#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Velmora::Platform {

// A certificate or other ASN.1 value in DER.
using Der = std::vector<unsigned char>;

// The publisher decision for a signature whose match with the file the system already proved:
// the signer's certificate must chain, through `certificates` (those the signature carries), to
// a certificate of TrustedPublishersFile() and may sign code by its own terms; the signature's
// digest (and the one its signature algorithm names, if any), given as dotted object ids, must
// be strong. The chain is judged as of `asOf` (seconds since 1970, the time a valid timestamp
// proves) or, without it, as of now. The same rules the appended signature is held to. Any
// thread.
bool IsTrustedCodeSigner(const Der& signer, const std::vector<Der>& certificates,
                         const std::string& digestAlgorithm, const std::string& signatureAlgorithm,
                         std::optional<std::int64_t> asOf = std::nullopt);

}  // namespace Velmora::Platform
