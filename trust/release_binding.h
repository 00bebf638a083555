#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/formats/read_at.h"

namespace Velmora::Trust {

// What a signed installer or archive says it is: the product it was published for and its
// version. The signer puts it among the signed attributes of its signature, so the server that
// names a release cannot relabel the file: in the attribute that Authenticode signers name their
// program by (SpcSpOpusInfo, kReleaseBindingAttribute), whose program name is the product, one
// space and the version, "DEMO 2.0.1", as an IA5String. The same attribute serves both the
// appended signature and Authenticode, where `osslsigncode sign -n` writes it. Both parts are
// printable ASCII, neither is empty, and the version holds no space.
struct ReleaseBinding {
    std::string product;
    std::string version;

    bool operator==(const ReleaseBinding& other) const {
        return product == other.product && version == other.version;
    }
    bool operator!=(const ReleaseBinding& other) const { return !(*this == other); }
};

constexpr char kReleaseBindingAttribute[] = "1.3.6.1.4.1.311.2.1.12";

// "product version", as signed and as log lines name it.
std::string ReleaseBindingText(const ReleaseBinding& binding);

// The binding a program name states; nothing when it is not of the form above.
std::optional<ReleaseBinding> ParseReleaseBindingText(const std::string& text);

// The binding in the DER of an SpcSpOpusInfo value; nothing when the DER is malformed, has no
// program name, or the name is no binding.
std::optional<ReleaseBinding> DecodeReleaseBinding(const unsigned char* der, std::size_t size);

// The DER of the SpcSpOpusInfo value that states `binding`; nothing when it breaks the rules
// above.
std::optional<std::vector<unsigned char>> EncodeReleaseBinding(const ReleaseBinding& binding);

// The binding the signature of a file states, read without judging the signature (a publishing
// check; the updater takes the binding only from a signature it verified, see signed_file.h):
// a PE image's Authenticode signature, any other file's appended signature. Nothing when the
// file has no such signature, its signature has other than one signer, or that signer states no
// binding. Any thread; blocks while it reads.
std::optional<ReleaseBinding> ReadReleaseBinding(const Platform::ReadAt& read,
                                                 std::uint64_t fileSize);

}  // namespace Velmora::Trust
