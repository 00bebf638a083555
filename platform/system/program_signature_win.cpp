// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include "platform/system/program_signature.h"

namespace Velmora::Platform {
namespace {

Bytes BlobBytes(const BYTE* data, DWORD size) { return Bytes(data, data + size); }

std::optional<DWORD> MessageCount(HCRYPTMSG message, DWORD parameter) {
    DWORD count = 0;
    DWORD size = sizeof count;
    if (!CryptMsgGetParam(message, parameter, 0, &count, &size)) return std::nullopt;
    return count;
}

// The certificates the signature carries, for the chain to the publisher.
std::optional<std::vector<Bytes>> MessageCertificates(HCRYPTMSG message) {
    const std::optional<DWORD> count = MessageCount(message, CMSG_CERT_COUNT_PARAM);
    if (!count) return std::nullopt;
    std::vector<Bytes> certificates;
    for (DWORD index = 0; index < *count; ++index) {
        DWORD size = 0;
        if (!CryptMsgGetParam(message, CMSG_CERT_PARAM, index, nullptr, &size)) return std::nullopt;
        Bytes certificate(size);
        if (!CryptMsgGetParam(message, CMSG_CERT_PARAM, index, certificate.data(), &size)) {
            return std::nullopt;
        }
        certificate.resize(size);
        certificates.push_back(std::move(certificate));
    }
    return certificates;
}

std::vector<SignerAttribute> UnsignedAttributes(const CMSG_SIGNER_INFO& info) {
    std::vector<SignerAttribute> attributes;
    for (DWORD index = 0; index < info.UnauthAttrs.cAttr; ++index) {
        const CRYPT_ATTRIBUTE& attribute = info.UnauthAttrs.rgAttr[index];
        SignerAttribute copy{attribute.pszObjId != nullptr ? attribute.pszObjId : "", {}};
        for (DWORD value = 0; value < attribute.cValue; ++value) {
            copy.values.push_back(
                BlobBytes(attribute.rgValue[value].pbData, attribute.rgValue[value].cbData));
        }
        attributes.push_back(std::move(copy));
    }
    return attributes;
}

// The single signer the verifier judged, with the certificate it names.
std::optional<ProvenProgramSignature> ProvenSigner(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    if (provider == nullptr || provider->hMsg == nullptr || provider->csSigners != 1 ||
        MessageCount(provider->hMsg, CMSG_SIGNER_COUNT_PARAM) != 1u) {
        return std::nullopt;
    }
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->psSigner == nullptr || signer->csCertChain == 0 ||
        signer->pasCertChain == nullptr || signer->pasCertChain[0].pCert == nullptr) {
        return std::nullopt;
    }
    const CMSG_SIGNER_INFO& info = *signer->psSigner;
    PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    // The certificate judged must be the one the signature names as its signer.
    if (!CertCompareCertificateName(X509_ASN_ENCODING, &certificate->pCertInfo->Issuer,
                                    const_cast<CERT_NAME_BLOB*>(&info.Issuer)) ||
        !CertCompareIntegerBlob(&certificate->pCertInfo->SerialNumber,
                                const_cast<CRYPT_INTEGER_BLOB*>(&info.SerialNumber))) {
        return std::nullopt;
    }
    std::optional<std::vector<Bytes>> certificates = MessageCertificates(provider->hMsg);
    if (!certificates || info.HashAlgorithm.pszObjId == nullptr) return std::nullopt;
    ProvenProgramSignature proven;
    proven.signatureValue = BlobBytes(info.EncryptedHash.pbData, info.EncryptedHash.cbData);
    proven.signerCertificate = BlobBytes(certificate->pbCertEncoded, certificate->cbCertEncoded);
    proven.certificates = std::move(*certificates);
    proven.digestAlgorithm = info.HashAlgorithm.pszObjId;
    if (info.HashEncryptionAlgorithm.pszObjId != nullptr) {
        proven.signatureAlgorithm = info.HashEncryptionAlgorithm.pszObjId;
    }
    proven.unsignedAttributes = UnsignedAttributes(info);
    return proven;
}

}  // namespace

bool SystemProvesProgramSignatures() { return true; }

// WinVerifyTrust proves the image's digest and the signature over it; the system's root store
// does not decide, so a publisher whose CA only the caller's bundle holds passes on to the
// caller's pinning. Wine's verifier does not judge the signer's validity period at all (an expired
// signer passes, with or without a timestamp): the caller must.
std::optional<ProvenProgramSignature> ProveProgramSignature(const ReadOnlyFile& program) {
    if (!program.isOpen()) return std::nullopt;
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = program.path().c_str();
    fileInfo.hFile = reinterpret_cast<HANDLE>(program.nativeHandle());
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
    // A result given for an expired signer is not taken as proof of the digest.
    const bool proven =
        result == ERROR_SUCCESS || result == CERT_E_UNTRUSTEDROOT || result == CERT_E_CHAINING;
    std::optional<ProvenProgramSignature> signature;
    if (proven) signature = ProvenSigner(data.hWVTStateData);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(noWindow, &action, &data);
    return signature;
}

}  // namespace Velmora::Platform
