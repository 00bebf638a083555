#pragma once

#include <cstdint>
#include <optional>

namespace Velmora::Platform {

// Where the parts of a signed file lie: the content from its first byte, the DER signature right
// after it, then the trailer (the signature's length as 8 bytes big-endian and a marker text).
struct AppendedSignature {
    std::uint64_t contentSize = 0;
    std::uint64_t signatureSize = 0;
};

// Reads the trailer of the open regular file `descriptor`, `fileSize` bytes long. Any thread;
// blocks while it reads. Nothing when the marker is missing, the length does not fit the file, or
// the trailer cannot be read.
std::optional<AppendedSignature> FindAppendedSignature(int descriptor, std::uint64_t fileSize);

}  // namespace Velmora::Platform
