// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/appended_signature.h"
#include "platform/authenticode_signature.h"
#include "platform/code_signature.h"
#include "platform/signature_timestamp.h"
#include "platform/trusted_publishers.h"

namespace Velmora::Platform {
namespace {

std::int64_t ReadAtOffset(HANDLE file, std::uint64_t offset, char* buffer, std::size_t size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = static_cast<DWORD>((std::min<std::size_t>)(size, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file, buffer, wanted, &got, &at)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

Der CertificateBytes(PCCERT_CONTEXT certificate) {
    return Der(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded);
}

std::optional<DWORD> MessageCount(HCRYPTMSG message, DWORD parameter) {
    DWORD count = 0;
    DWORD size = sizeof count;
    if (!CryptMsgGetParam(message, parameter, 0, &count, &size)) return std::nullopt;
    return count;
}

// The certificates the signature carries, for the chain to the publisher.
std::optional<std::vector<Der>> MessageCertificates(HCRYPTMSG message) {
    const std::optional<DWORD> count = MessageCount(message, CMSG_CERT_COUNT_PARAM);
    if (!count) return std::nullopt;
    std::vector<Der> certificates;
    for (DWORD index = 0; index < *count; ++index) {
        DWORD size = 0;
        if (!CryptMsgGetParam(message, CMSG_CERT_PARAM, index, nullptr, &size)) return std::nullopt;
        Der certificate(size);
        if (!CryptMsgGetParam(message, CMSG_CERT_PARAM, index, certificate.data(), &size)) {
            return std::nullopt;
        }
        certificate.resize(size);
        certificates.push_back(std::move(certificate));
    }
    return certificates;
}

// The RFC 3161 tokens among the signer's unsigned attributes, each as DER.
std::vector<Der> TimestampTokens(const CMSG_SIGNER_INFO& info) {
    std::vector<Der> tokens;
    for (DWORD index = 0; index < info.UnauthAttrs.cAttr; ++index) {
        const CRYPT_ATTRIBUTE& attribute = info.UnauthAttrs.rgAttr[index];
        if (attribute.pszObjId == nullptr ||
            std::strcmp(attribute.pszObjId, kAuthenticodeTimestampAttribute) != 0) {
            continue;
        }
        // An attribute without values still claims a timestamp.
        if (attribute.cValue == 0) tokens.emplace_back();
        for (DWORD value = 0; value < attribute.cValue; ++value) {
            const CRYPT_ATTR_BLOB& blob = attribute.rgValue[value];
            tokens.emplace_back(blob.pbData, blob.pbData + blob.cbData);
        }
    }
    return tokens;
}

// Our own pinning, on what WinVerifyTrust proved: its single signer must be the one whose form
// we checked (its signature value is `signatureValue`) and a trusted publisher, as of the time
// its timestamp proves when it carries one.
bool SignerIsTrustedPublisher(HANDLE state, const Der& signatureValue) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    if (provider == nullptr || provider->hMsg == nullptr || provider->csSigners != 1 ||
        MessageCount(provider->hMsg, CMSG_SIGNER_COUNT_PARAM) != 1u) {
        return false;
    }
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->psSigner == nullptr || signer->csCertChain == 0 ||
        signer->pasCertChain == nullptr || signer->pasCertChain[0].pCert == nullptr) {
        return false;
    }
    const CMSG_SIGNER_INFO& info = *signer->psSigner;
    if (Der(info.EncryptedHash.pbData, info.EncryptedHash.pbData + info.EncryptedHash.cbData) !=
        signatureValue) {
        return false;
    }
    PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    // The certificate judged must be the one the signature names as its signer.
    if (!CertCompareCertificateName(X509_ASN_ENCODING, &certificate->pCertInfo->Issuer,
                                    const_cast<CERT_NAME_BLOB*>(&info.Issuer)) ||
        !CertCompareIntegerBlob(&certificate->pCertInfo->SerialNumber,
                                const_cast<CRYPT_INTEGER_BLOB*>(&info.SerialNumber))) {
        return false;
    }
    const std::optional<std::vector<Der>> certificates = MessageCertificates(provider->hMsg);
    const char* digest = info.HashAlgorithm.pszObjId;
    const char* signature = info.HashEncryptionAlgorithm.pszObjId;
    const SignatureTime signedAt = CheckSignatureTime(
        TimestampTokens(info),
        Der(info.EncryptedHash.pbData, info.EncryptedHash.pbData + info.EncryptedHash.cbData));
    if (signedAt.state == SignatureTime::State::Invalid) return false;
    return certificates && digest != nullptr &&
           IsTrustedCodeSigner(CertificateBytes(certificate), *certificates, digest,
                               signature != nullptr ? signature : "",
                               signedAt.state == SignatureTime::State::Valid
                                   ? std::optional(signedAt.time)
                                   : std::nullopt);
}

// WinVerifyTrust proves the image's digest and the signature over it; the system's root store
// does not decide, so a publisher whose CA only our bundle holds passes to our pinning. Wine's
// verifier does not judge the signer's validity period at all (an expired signer passes, with
// or without a timestamp); the pinning does, by the timestamp's rules. A result that the system
// gives for an expired signer is not taken as proof of the digest.
bool VerifyAuthenticode(HANDLE file, const std::filesystem::path& path, const Der& signatureValue) {
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    fileInfo.hFile = file;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // Chains are built from what is on the machine and in the signature, never fetched.
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);

    const LONG result = WinVerifyTrust(noWindow, &action, &data);
    const bool proven =
        result == ERROR_SUCCESS || result == CERT_E_UNTRUSTEDROOT || result == CERT_E_CHAINING;
    const bool trusted = proven && SignerIsTrustedPublisher(data.hWVTStateData, signatureValue);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(noWindow, &action, &data);
    return trusted;
}

// What a verified file holds: the size of its signed content and the binding its signature states.
struct VerifiedContent {
    std::uint64_t size = 0;
    std::optional<ReleaseBinding> binding;
};

// The signed content, when the open file verifies. The first read that fails leaves its error in
// readError: a range another program has locked reads as a lock violation.
std::optional<VerifiedContent> VerifyOpenFile(HANDLE file, const std::filesystem::path& path,
                                              DWORD& readError) {
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(size.QuadPart);
    const ReadAt read = [file, &readError](std::uint64_t offset, char* buffer, std::size_t length) {
        const std::int64_t got = ReadAtOffset(file, offset, buffer, length);
        if (got < 0 && readError == ERROR_SUCCESS) readError = GetLastError();
        return got;
    };
    // A program is checked as one; it is run whole, so all of it is the content. The system's
    // verifier accepts bytes in the certificate table that nobody signed, and signatures nested
    // or blobs added beside the one it judges; a program that reads its own file could obey
    // them. So the layout and the signature's form are ours to check first, on the same open
    // file, which nobody can change meanwhile.
    if (IsPeImage(read, fileSize)) {
        const std::optional<AuthenticodeSignature> signature =
            ReadAuthenticodeSignature(read, fileSize);
        if (!signature || !VerifyAuthenticode(file, path, signature->signatureValue)) {
            return std::nullopt;
        }
        return VerifiedContent{fileSize, signature->binding};
    }
    const std::optional<AppendedSignature> layout = VerifyAppendedSignature(read, fileSize);
    if (!layout) return std::nullopt;
    return VerifiedContent{layout->contentSize, layout->binding};
}

}  // namespace

SignedFile::SignedFile(const std::filesystem::path& file) : path_(file) {
    // Shared for reading only: while it is open nobody can write, rename or delete the file.
    // A folder does not open without backup semantics.
    const HANDLE opened = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        accessError_ = DescribeSystemError(GetLastError());
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(opened);
    DWORD readError = ERROR_SUCCESS;
    const std::optional<VerifiedContent> content = VerifyOpenFile(opened, file, readError);
    if (readError != ERROR_SUCCESS) accessError_ = DescribeSystemError(readError);
    if (!content) return;
    contentSize_ = content->size;
    binding_ = content->binding;
    verified_ = true;
}

SignedFile::~SignedFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::int64_t SignedFile::ReadContent(std::uint64_t offset, char* buffer, std::size_t size) const {
    if (!verified_) return -1;
    if (offset >= contentSize_) return 0;
    const std::size_t wanted =
        static_cast<std::size_t>((std::min<std::uint64_t>)(size, contentSize_ - offset));
    std::size_t done = 0;
    while (done < wanted) {
        const std::int64_t got = ReadAtOffset(reinterpret_cast<HANDLE>(handle_), offset + done,
                                              buffer + done, wanted - done);
        // The content was all there when it was verified; less now means it was cut.
        if (got <= 0) return -1;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool VerifyCodeSignature(const std::filesystem::path& file) { return SignedFile(file).verified(); }

}  // namespace Velmora::Platform
