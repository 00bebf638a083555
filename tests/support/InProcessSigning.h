#pragma once

#include <filesystem>
#include <string>

// Signing with OpenSSL inside the test process, for systems where the tests cannot run
// scripts/sign-installer. Both write what that script writes for the same file; keys and
// certificates are PEM files as TestCertificates makes them. On failure the file may be left
// half-written: tests make their files for the purpose.
namespace TestSupport {

// Signs a PE image in place with Authenticode, by `digest` (an OpenSSL digest name such as
// "SHA256"): the signer's certificate comes first in `certificates`, the rest go along as its
// chain. False when the file is no PE image, is signed already, or signing fails.
bool SignPeImage(const std::filesystem::path& file, const std::filesystem::path& key,
                 const std::filesystem::path& certificates, const std::string& digest = "SHA256");

// Appends the detached CMS signature (SHA-256) and its trailer, as code_signature.h lays out.
bool AppendSignature(const std::filesystem::path& file, const std::filesystem::path& key,
                     const std::filesystem::path& certificates);

}  // namespace TestSupport
