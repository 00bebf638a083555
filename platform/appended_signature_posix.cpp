/*
 * Locates an appended signature by reading only the fixed-size trailer at the end of the file and
 * working backwards from it. It checks the marker and the length, not the signature itself.
 */
#include "platform/appended_signature_posix.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace Velmora::Platform {
namespace {

// scripts/sign-installer writes the same trailer.
constexpr char kMarker[] = "~Installer signature appended~\n";
// Leaves out the literal's closing NUL, which is not in the file: 31 bytes, so the trailer takes
// 39.
constexpr std::size_t kMarkerSize = sizeof(kMarker) - 1;
constexpr std::size_t kLengthSize = 8;
constexpr std::size_t kTrailerSize = kLengthSize + kMarkerSize;

bool ReadExactly(int descriptor, unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t got = pread(descriptor, buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended early, which fails just as an error does.
        if (got <= 0) return false;
        buffer += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

std::optional<AppendedSignature> FindAppendedSignature(int descriptor, std::uint64_t fileSize) {
    std::array<unsigned char, kTrailerSize> trailer{};
    // The size test comes first, because fileSize - kTrailerSize would wrap for a shorter file.
    if (fileSize < kTrailerSize ||
        !ReadExactly(descriptor, trailer.data(), trailer.size(), fileSize - kTrailerSize) ||
        std::memcmp(trailer.data() + kLengthSize, kMarker, kMarkerSize) != 0) {
        return std::nullopt;
    }
    std::uint64_t signatureSize = 0;
    for (std::size_t index = 0; index < kLengthSize; ++index) {
        signatureSize = (signatureSize << 8) | trailer[index];
    }
    // Subtracting from what is left keeps a forged length from wrapping around.
    if (signatureSize > fileSize - kTrailerSize) return std::nullopt;
    // With 1039 bytes and a signature of 200, the content is the first 800.
    return AppendedSignature{fileSize - kTrailerSize - signatureSize, signatureSize};
}

}  // namespace Velmora::Platform
