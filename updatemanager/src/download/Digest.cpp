/*
 * Computes an MD5 or SHA-256 through OpenSSL's EVP calls. The first call that fails clears the
 * working flag; from then on Update only counts bytes and Finish returns an empty string.
 */
#include "updatemanager/src/download/Digest.h"

#include <openssl/evp.h>

#include <new>

namespace Velmora::UpdateManager {

void Digest::FreeContext::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Digest::Digest(DigestAlgorithm algorithm) : context(EVP_MD_CTX_new()) {
    if (!context) throw std::bad_alloc();
    const EVP_MD* type = algorithm == DigestAlgorithm::Sha256 ? EVP_sha256() : EVP_md5();
    working = EVP_DigestInit_ex(context.get(), type, nullptr) == 1;
}

void Digest::Update(const char* data, std::size_t size) {
    bytesHashed += static_cast<std::int64_t>(size);
    if (working) working = EVP_DigestUpdate(context.get(), data, size) == 1;
}

std::string Digest::Finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = working && EVP_DigestFinal_ex(context.get(), digest, &length) == 1;
    // Finalising ends the context's use, so a second Finish also returns an empty string.
    working = false;
    if (!done) return {};
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first, and zeros are kept: the byte 0x0A becomes "0a".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

}  // namespace Velmora::UpdateManager
