#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Velmora::Trust {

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

// The PEM bundle of trusted publisher certificates. Unless replaced, the build-time setting
// UPDATER_TRUSTED_PUBLISHERS, taken beside the updater's own executable or library
// (ModuleFileName) when relative; empty when that file cannot be found. Any thread.
std::filesystem::path TrustedPublishersFile();

// The PEM bundle of timestamp authorities trusted besides the publishers bundle:
// "trusted-timestamping.pem" in the folder of TrustedPublishersFile(), optional. Its
// certificates vouch for timestamps only, never for code. Empty when there is no publishers
// bundle. Any thread.
std::filesystem::path TrustedTimestampingFile();

// Replaces the bundle used from now on, for programs that embed the updater's engine and for
// tests. Call before verifications start: it is not synchronised with them.
void SetTrustedPublishersFile(const std::filesystem::path& bundle);

}  // namespace Velmora::Trust
