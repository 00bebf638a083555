#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "trust/release_binding.h"

// Signing with OpenSSL inside the test process, for systems where the tests cannot run
// scripts/sign-installer. Both write what that script writes for the same file; keys and
// certificates are PEM files as TestCertificates makes them. On failure the file may be left
// half-written: tests make their files for the purpose.
namespace TestSupport {

// Signs a PE image in place with Authenticode, by `digest` (an OpenSSL digest name such as
// "SHA256"): the signer's certificate comes first in `certificates`, the rest go along as its
// chain. With a timestamp URL, the signer carries a token from that authority (plain HTTP) as
// osslsigncode -ts puts it. With a binding, the signer states it among its signed attributes as
// osslsigncode -n does. False when the file is no PE image, is signed already, or signing fails.
bool SignPeImage(const std::filesystem::path& file, const std::filesystem::path& key,
                 const std::filesystem::path& certificates, const std::string& digest = "SHA256",
                 const std::string& timestampUrl = "",
                 const std::optional<Velmora::Trust::ReleaseBinding>& binding = std::nullopt);

// Appends the detached CMS signature (SHA-256) and its trailer, as signed_file.h lays out,
// stating the binding among the signer's signed attributes when there is one.
bool AppendSignature(const std::filesystem::path& file, const std::filesystem::path& key,
                     const std::filesystem::path& certificates,
                     const std::optional<Velmora::Trust::ReleaseBinding>& binding = std::nullopt);

// The timestamp tokens (DER ContentInfo) on the appended signature of `file`, each value of
// each id-smime-aa-timeStampToken attribute in order; none when it is no appended signature.
std::optional<std::vector<std::vector<unsigned char>>> TimestampTokens(
    const std::filesystem::path& file);

// Rewrites the appended signature of `file` with `tokens` in place of its timestamp tokens, each
// as an attribute of its own, and the trailer's length to match.
bool SetTimestampTokens(const std::filesystem::path& file,
                        const std::vector<std::vector<unsigned char>>& tokens);

// Timestamps the appended signature of `file` as scripts/sign-installer --timestamp does: a
// query over the SHA-256 of its signature value POSTed to the authority at `url` (plain HTTP),
// the granted token added.
bool AddTimestamp(const std::filesystem::path& file, const std::string& url);

}  // namespace TestSupport
