#pragma once

#include <cstdint>
#include <optional>

#include "platform/formats/read_at.h"
#include "trust/release_binding.h"

namespace Velmora::Trust {

// Where the parts of a signed file lie: the content from its first byte, the DER signature right
// after it, then the trailer (the signature's length as 8 bytes big-endian and a marker text).
struct AppendedSignature {
    std::uint64_t contentSize = 0;
    std::uint64_t signatureSize = 0;
    // What the signature binds the content to (release_binding.h); set only by
    // VerifyAppendedSignature, and only when its one signer states a binding.
    std::optional<ReleaseBinding> binding;
};

// Reads the trailer of a file `fileSize` bytes long. Nothing when the marker is missing, the
// length does not fit the file, or the trailer cannot be read.
std::optional<AppendedSignature> FindAppendedSignature(const Platform::ReadAt& read,
                                                       std::uint64_t fileSize);

// The binding the appended signature of a file `fileSize` bytes long states, read without judging
// the signature; see ReadReleaseBinding.
std::optional<ReleaseBinding> ReadAppendedReleaseBinding(const Platform::ReadAt& read,
                                                         std::uint64_t fileSize);

// The layout of a file whose appended signature is valid, by a trusted publisher, over exactly
// the content, as signed_file.h states; nothing otherwise. The content is streamed through
// `read`, never loaded whole. Any thread; blocks while it reads.
std::optional<AppendedSignature> VerifyAppendedSignature(const Platform::ReadAt& read,
                                                         std::uint64_t fileSize);

}  // namespace Velmora::Trust
