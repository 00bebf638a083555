#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files/read_only_file.h"
#include "platform/processes/process.h"
#include "platform/system/system_error.h"
#include "trust/release_binding.h"

namespace Velmora::Trust {

// A downloaded file opened once and checked once, so that what is unpacked or started is exactly
// what was verified: the file stays open while this object lives, and every later use (reading
// the content, starting it as a program) goes through it rather than through its name. Another
// file moved into its place after the check is never read.
//
// Verified means the file carries a valid signature by a trusted publisher:
// - the signer's certificate chains to a certificate of the trusted publishers bundle and
//   carries the codeSigning extended key usage; when it has a key usage extension, that allows
//   digitalSignature; the system's own certificate authorities are not consulted;
// - the digest is SHA-256 or stronger (SHA-1 and MD5 signatures are refused);
// - the chain is judged as of now, unless the signature carries an RFC 3161 timestamp token:
//   then it must carry exactly one, which must hold (see signature_timestamp.h: signed with a
//   strong digest by a certificate with the timeStamping usage that chains, as of now, to the
//   trusted publishers bundle or to TrustedTimestampingFile(), over a strong digest of this very
//   signature), and the chain is judged as of the token's time. So a signer whose certificate has
//   expired since is still accepted when the timestamp shows it signed while the certificate was
//   valid; a token that is malformed, untrusted or over another signature fails the check;
// - it is a regular file: a FIFO, device or folder is refused without waiting on it.
// On Windows a program (a PE image: "MZ", and the PE signature where its DOS header points) must
// carry exactly one Authenticode signature, which the system proves over the image before the
// publisher is checked as above; all of the file is its content. The image's digest leaves out
// its certificate table, and the signer's own signature leaves out its unsigned attributes, so
// neither may hold anything unaccounted for: the table holds the single WIN_CERTIFICATE and its
// zero padding to 8 bytes and ends the file, the WIN_CERTIFICATE is no longer than its signature
// and that padding, and the signature has one signer whose only unsigned attributes are RFC 3161
// timestamp tokens (no nested signature, no countersignature of the old kind, no unauthenticated
// blob), as authenticode_layout.h and authenticode_signature.h state. Any other file, and every
// file on POSIX, carries an appended signature, laid out as
//   content | DER CMS detached signature over exactly the content
//           | signature length, 8 bytes big-endian | "~Installer signature appended~\n"
// (scripts/sign-installer writes both). The content is the file as it was before signing: a
// signed ZIP archive is read without the bytes that follow it. While it is open, the file cannot
// be written, renamed or deleted on Windows; on POSIX it can, but is no longer read by name.
//
// Any thread may make one; it blocks while it reads the file, which is streamed, never loaded
// whole. Every failure (unreadable file, no or bad trailer, malformed or non-matching signature,
// a certificate table or signature form refused, an Authenticode signature the system refuses,
// weak digest, untrusted signer, missing or empty bundle) leaves it unverified.
class SignedFile {
public:
    explicit SignedFile(const std::filesystem::path& file);
    SignedFile(const SignedFile&) = delete;
    SignedFile& operator=(const SignedFile&) = delete;

    bool verified() const { return verified_; }
    const std::filesystem::path& path() const { return file_.path(); }

    // The length of the signed content; 0 unless verified.
    std::uint64_t contentSize() const { return verified_ ? contentSize_ : 0; }

    // The product and version the verified signature binds the file to (release_binding.h);
    // nothing when it states none, and unless verified. Whether they are the ones expected is
    // the caller's to judge.
    const std::optional<ReleaseBinding>& binding() const { return binding_; }

    // Copies up to `size` bytes of the signed content from `offset` into `buffer`. Returns how
    // many: fewer only at the end of the content, -1 on a read error or when not verified.
    std::int64_t ReadContent(std::uint64_t offset, char* buffer, std::size_t size) const;

    // Why the file could not be opened, or read while it was checked: the system's reason (a
    // file held by another program tells by IsHeldByAnotherProgram). Code 0 when it was opened
    // and read: an unverified file then simply carries no valid signature.
    const Platform::SystemError& accessError() const { return accessError_; }

    // The open file, for the platform layer's process start and copy.
    const Platform::ReadOnlyFile& file() const { return file_; }

private:
    Platform::ReadOnlyFile file_;
    std::uint64_t contentSize_ = 0;
    std::optional<ReleaseBinding> binding_;
    bool verified_ = false;
    Platform::SystemError accessError_;
};

// Whether the file is verified as SignedFile states. Any thread; blocks while it reads.
bool VerifyCodeSignature(const std::filesystem::path& file);

// Starts the verified program and blocks until it ends, as Platform::RunAndWait does for the file
// it holds open. Nothing is started, and no exit code comes back, when it is not verified. Any
// thread.
Platform::ProgramRun RunVerifiedProgram(const SignedFile& program, const std::string& commandLine);

}  // namespace Velmora::Trust
