#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace Velmora::Platform {

// Reads up to `size` bytes at `offset` of an open file into `buffer`: how many were read, 0 at
// the end of the file, -1 on an error.
using ReadAt = std::function<std::int64_t(std::uint64_t offset, char* buffer, std::size_t size)>;

// Reads exactly `size` bytes at `offset` into `buffer`; false on a read error or when the file
// ends first.
bool ReadExactly(const ReadAt& read, std::uint64_t offset, char* buffer, std::size_t size);

// Where the parts of a signed file lie: the content from its first byte, the DER signature right
// after it, then the trailer (the signature's length as 8 bytes big-endian and a marker text).
struct AppendedSignature {
    std::uint64_t contentSize = 0;
    std::uint64_t signatureSize = 0;
};

// Reads the trailer of a file `fileSize` bytes long. Nothing when the marker is missing, the
// length does not fit the file, or the trailer cannot be read.
std::optional<AppendedSignature> FindAppendedSignature(const ReadAt& read, std::uint64_t fileSize);

// The layout of a file whose appended signature is valid, by a trusted publisher, over exactly
// the content, as code_signature.h states; nothing otherwise. The content is streamed through
// `read`, never loaded whole. Any thread; blocks while it reads.
std::optional<AppendedSignature> VerifyAppendedSignature(const ReadAt& read,
                                                         std::uint64_t fileSize);

}  // namespace Velmora::Platform
