#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The crypto library's digest context, kept out of this header so that files which include it
// need not see that library's headers.
struct evp_md_ctx_st;

namespace Velmora::UpdateManager {

enum class DigestAlgorithm { Md5, Sha256 };

// A message digest fed piece by piece. A digest the crypto library cannot compute comes out
// empty, so that it matches no expected value.
class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);

    void Update(const char* data, std::size_t size);
    // The digest in lower-case hexadecimal; nothing may be fed after.
    std::string Finish();
    std::int64_t BytesHashed() const { return bytesHashed; }

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const;
    };

    std::unique_ptr<evp_md_ctx_st, FreeContext> context;
    bool working = false;
    std::int64_t bytesHashed = 0;
};

}  // namespace Velmora::UpdateManager
