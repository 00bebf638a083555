#pragma once

#include <cstdint>
#include <optional>

#include "platform/formats/read_at.h"
#include "trust/authenticode_layout.h"
#include "trust/release_binding.h"
#include "trust/trusted_publishers.h"

namespace Velmora::Trust {

// The one Authenticode signature of a PE image, as read from the file: where it lies, and the
// signature value of its only signer, by which the signer that the system's verifier judged can
// be told to be this one.
struct AuthenticodeSignature {
    AuthenticodeLayout layout;
    Der signatureValue;
    // What the signer binds the image to among its signed attributes (release_binding.h).
    std::optional<ReleaseBinding> binding;
};

// Reads the signature where ReadAuthenticodeLayout finds it and checks its form, not its truth
// (the system's verifier and the publisher pinning do that): PKCS #7 signed data that fills the
// DER exactly, with exactly one signer, whose unsigned attributes hold nothing but RFC 3161
// timestamp tokens under kAuthenticodeTimestampAttribute. So a nested second signature, an
// old-style countersignature or any unauthenticated blob, all of which the signer's own
// signature leaves open to change, is refused. Nothing when the layout or the form is refused or
// the file cannot be read. Any thread; blocks while it reads.
std::optional<AuthenticodeSignature> ReadAuthenticodeSignature(const Platform::ReadAt& read,
                                                               std::uint64_t fileSize);

}  // namespace Velmora::Trust
