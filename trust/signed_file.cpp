#include "trust/signed_file.h"

#include <algorithm>
#include <optional>

#include "platform/formats/pe_image.h"
#include "platform/system/program_signature.h"
#include "trust/appended_signature.h"
#include "trust/authenticode_layout.h"
#include "trust/authenticode_signature.h"
#include "trust/signature_timestamp.h"
#include "trust/trusted_publishers.h"

namespace Velmora::Trust {
namespace {

// What a verified file holds: the size of its signed content and the binding its signature states.
struct VerifiedContent {
    std::uint64_t size = 0;
    std::optional<ReleaseBinding> binding;
};

// The RFC 3161 tokens among the signer's unsigned attributes, each as DER.
std::vector<Der> TimestampTokens(const std::vector<Platform::SignerAttribute>& attributes) {
    std::vector<Der> tokens;
    for (const Platform::SignerAttribute& attribute : attributes) {
        if (attribute.objectId != kAuthenticodeTimestampAttribute) continue;
        // An attribute without values still claims a timestamp.
        if (attribute.values.empty()) tokens.emplace_back();
        tokens.insert(tokens.end(), attribute.values.begin(), attribute.values.end());
    }
    return tokens;
}

// Our own pinning, on what the system proved: its single signer must be the one whose form we
// checked and a trusted publisher, as of the time its timestamp proves when it carries one.
// The system's verifier does not judge the signer's validity period everywhere (Wine's does not);
// the timestamp's rules here do.
bool IsTrustedProgram(const Platform::ReadOnlyFile& file, const Der& signatureValue) {
    const std::optional<Platform::ProvenProgramSignature> proven =
        Platform::ProveProgramSignature(file);
    if (!proven || proven->signatureValue != signatureValue) return false;
    const SignatureTime signedAt =
        CheckSignatureTime(TimestampTokens(proven->unsignedAttributes), proven->signatureValue);
    if (signedAt.state == SignatureTime::State::Invalid) return false;
    return IsTrustedCodeSigner(proven->signerCertificate, proven->certificates,
                               proven->digestAlgorithm, proven->signatureAlgorithm,
                               signedAt.state == SignatureTime::State::Valid
                                   ? std::optional(signedAt.time)
                                   : std::nullopt);
}

std::optional<VerifiedContent> Verify(const Platform::ReadOnlyFile& file) {
    if (!file.isRegular()) return std::nullopt;
    const Platform::ReadAt read = [&file](std::uint64_t offset, char* buffer, std::size_t size) {
        return file.ReadAt(offset, buffer, size);
    };
    // Where the system checks programs itself, a program is checked as one; it is run whole, so
    // all of it is the content. The system's verifier accepts bytes in the certificate table
    // that nobody signed, and signatures nested or blobs added beside the one it judges; a
    // program that reads its own file could obey them. So the layout and the signature's form
    // are ours to check first, on the same open file, which nobody can change meanwhile.
    if (Platform::SystemProvesProgramSignatures() &&
        Platform::IsPeImage(Platform::BoundedReader(read, file.size()))) {
        const std::optional<AuthenticodeSignature> signature =
            ReadAuthenticodeSignature(read, file.size());
        if (!signature || !IsTrustedProgram(file, signature->signatureValue)) return std::nullopt;
        return VerifiedContent{file.size(), signature->binding};
    }
    const std::optional<AppendedSignature> layout = VerifyAppendedSignature(read, file.size());
    if (!layout) return std::nullopt;
    return VerifiedContent{layout->contentSize, layout->binding};
}

}  // namespace

SignedFile::SignedFile(const std::filesystem::path& path) : file_(path) {
    if (!file_.isOpen()) {
        accessError_ = file_.openError();
        return;
    }
    const std::optional<VerifiedContent> content = Verify(file_);
    accessError_ = file_.readError();
    if (!content) return;
    contentSize_ = content->size;
    binding_ = content->binding;
    verified_ = true;
}

std::int64_t SignedFile::ReadContent(std::uint64_t offset, char* buffer, std::size_t size) const {
    if (!verified_) return -1;
    if (offset >= contentSize_) return 0;
    const std::size_t wanted =
        static_cast<std::size_t>((std::min<std::uint64_t>)(size, contentSize_ - offset));
    std::size_t done = 0;
    while (done < wanted) {
        const std::int64_t got = file_.ReadAt(offset + done, buffer + done, wanted - done);
        // The content was all there when it was verified; less now means it was cut.
        if (got <= 0) return -1;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool VerifyCodeSignature(const std::filesystem::path& file) { return SignedFile(file).verified(); }

Platform::ProgramRun RunVerifiedProgram(const SignedFile& program, const std::string& commandLine) {
    if (!program.verified()) {
        Platform::ProgramRun refused;
        refused.error.text = "its code signature is not verified";
        return refused;
    }
    return Platform::RunAndWait(program.file(), commandLine);
}

}  // namespace Velmora::Trust
