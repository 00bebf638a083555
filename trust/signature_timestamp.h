#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trust/trusted_publishers.h"

namespace Velmora::Trust {

// The object ids under which a signer's unsigned attributes carry an RFC 3161 timestamp token:
// the standard one of CMS signatures, and the one of Authenticode signatures.
constexpr char kTimestampTokenAttribute[] = "1.2.840.113549.1.9.16.2.14";
constexpr char kAuthenticodeTimestampAttribute[] = "1.3.6.1.4.1.311.3.3.1";

// What the timestamp tokens found on one signature prove.
struct SignatureTime {
    enum class State {
        None,     // no token: the signer is judged as of now
        Valid,    // one token that holds: the signer is judged as of `time`
        Invalid,  // a token that does not hold, cannot be checked, or more than one
    };
    State state = State::None;
    std::int64_t time = 0;  // seconds since 1970 (UTC), when Valid
};

// Checks the tokens (each the DER of a token's ContentInfo, as found under one of the attributes
// above) that a signer carries over `signatureValue`, the bytes of its signature. A token holds
// when it is signed with a strong digest by a certificate with the timeStamping extended key
// usage that chains, as of now, to TrustedPublishersFile() or TrustedTimestampingFile(), and its
// message imprint is a strong digest of exactly `signatureValue`. Any thread.
SignatureTime CheckSignatureTime(const std::vector<Der>& tokens, const Der& signatureValue);

}  // namespace Velmora::Trust
