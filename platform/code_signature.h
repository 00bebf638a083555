#pragma once

#include <filesystem>

namespace Velmora::Platform {

// Whether the file carries a valid appended signature by a trusted publisher: the signer's
// certificate chains to a certificate of the trusted publishers bundle and carries the
// codeSigning extended key usage; the system's own certificate authorities are not consulted.
// A signed file on POSIX is laid out as
//   content | DER CMS detached signature over exactly the content
//           | signature length, 8 bytes big-endian | "~Installer signature appended~\n"
// (scripts/sign-installer writes it). Any thread; blocks while it reads the file, which is
// streamed, never loaded whole. Every failure (unreadable file, no or bad trailer, malformed or
// non-matching signature, untrusted signer, missing or empty bundle) comes back as false.
bool VerifyCodeSignature(const std::filesystem::path& file);

// The PEM bundle of trusted publisher certificates. Unless replaced, the build-time setting
// UPDATER_TRUSTED_PUBLISHERS, taken beside the updater's own executable or library
// (ModuleFileName) when relative; empty when that file cannot be found. Any thread.
std::filesystem::path TrustedPublishersFile();

// Replaces the bundle used from now on, for programs that embed the updater's engine and for
// tests. Call before verifications start: it is not synchronised with them.
void SetTrustedPublishersFile(const std::filesystem::path& bundle);

}  // namespace Velmora::Platform
