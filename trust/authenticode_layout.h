#pragma once

#include <cstdint>
#include <optional>

#include "platform/formats/read_at.h"

namespace Velmora::Trust {

// Where the one Authenticode signature of a PE image lies: its certificate table (the file range
// the Security data directory names) and, inside it, the DER of the PKCS #7 signed data that the
// single WIN_CERTIFICATE carries.
struct AuthenticodeLayout {
    std::uint64_t tableOffset = 0;
    std::uint64_t tableSize = 0;
    std::uint64_t signatureOffset = 0;
    std::uint64_t signatureSize = 0;
};

// The largest signature read: a signer's certificates, its chain and a timestamp fill a few
// kilobytes; a megabyte leaves room for large chains while bounding what is loaded.
constexpr std::uint64_t kMaxAuthenticodeSignatureSize = 1 << 20;

// Reads the layout of a PE image (PE32 or PE32+) `fileSize` bytes long. The system's verifier
// leaves the certificate table out of the image's digest, so every byte in it that the signature
// does not account for could carry data nobody signed. Hence the table must hold exactly one
// WIN_CERTIFICATE (revision 0x0200, type PKCS_SIGNED_DATA) and nothing else: its length covers
// the 8-byte header and the DER signature (definite lengths only, no larger than
// kMaxAuthenticodeSignatureSize) plus at most the padding to a multiple of 8, the table ends
// within that padding, and the padding is zeros, as signers write it. The table must also be the
// last thing in the file, since bytes after it fall outside what the signature describes.
// Nothing when the file is no PE image, has no certificate table, breaks one of these rules, or
// cannot be read. Every number read is bounded by the file's size. Any thread; blocks while it
// reads.
std::optional<AuthenticodeLayout> ReadAuthenticodeLayout(const Platform::ReadAt& read,
                                                         std::uint64_t fileSize);

}  // namespace Velmora::Trust
