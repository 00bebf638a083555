#include "trust/authenticode_layout.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/formats/pe_image.h"

namespace Velmora::Trust {
namespace {

constexpr std::uint64_t kCertificateHeaderSize = 8;
constexpr std::uint16_t kCertificateRevision = 0x0200;
constexpr std::uint16_t kPkcsSignedData = 0x0002;
constexpr unsigned char kSequenceTag = 0x30;

std::uint64_t PaddedToEight(std::uint64_t size) { return (size + 7) / 8 * 8; }

// The size of the DER value at `offset` (its tag and length octets included), which must be a
// SEQUENCE of definite length in the shortest form and lie within `available` bytes.
std::optional<std::uint64_t> DerSequenceSize(const Platform::BoundedReader& file,
                                             std::uint64_t offset, std::uint64_t available) {
    const auto header = file.Read<2>(offset);
    if (!header || (*header)[0] != kSequenceTag) return std::nullopt;
    const unsigned char first = (*header)[1];
    std::uint64_t headerSize = 2;
    std::uint64_t contentSize = first;
    if (first >= 0x80) {
        // 0x80 is the indefinite length; more than four octets cannot fit a WIN_CERTIFICATE.
        const std::size_t octets = first & 0x7F;
        if (octets == 0 || octets > 4) return std::nullopt;
        const auto length = file.Read<4>(offset + 2);
        if (!length) return std::nullopt;
        contentSize = 0;
        for (std::size_t index = 0; index < octets; ++index) {
            contentSize = (contentSize << 8) | (*length)[index];
        }
        // DER takes the fewest octets: no leading zero, no long form for short lengths.
        if ((*length)[0] == 0 || contentSize < 0x80) return std::nullopt;
        headerSize += octets;
    }
    if (headerSize > available || contentSize > available - headerSize) return std::nullopt;
    return headerSize + contentSize;
}

bool AllZeros(const Platform::BoundedReader& file, std::uint64_t offset, std::uint64_t size) {
    std::array<unsigned char, 8> bytes{};
    return size <= bytes.size() &&
           file.Read(offset, bytes.data(), static_cast<std::size_t>(size)) &&
           std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size),
                       [](unsigned char byte) { return byte == 0; });
}

}  // namespace

std::optional<AuthenticodeLayout> ReadAuthenticodeLayout(const Platform::ReadAt& read,
                                                         std::uint64_t fileSize) {
    const Platform::BoundedReader file(read, fileSize);
    const std::optional<Platform::PeImage> image = Platform::ReadPeImage(file);
    if (!image || image->directories.size() <= Platform::kPeCertificateDirectory) {
        return std::nullopt;
    }
    // The certificate table's address is a file offset, not an RVA.
    const Platform::PeImage::Directory& entry =
        image->directories[Platform::kPeCertificateDirectory];
    const struct {
        std::uint64_t offset;
        std::uint64_t size;
    } table{entry.address, entry.size};
    if (table.offset == 0 || table.size < kCertificateHeaderSize || table.offset > fileSize ||
        table.size != fileSize - table.offset) {
        return std::nullopt;
    }
    const auto header = file.Read<kCertificateHeaderSize>(table.offset);
    if (!header || Platform::LittleEndian16(header->data() + 4) != kCertificateRevision ||
        Platform::LittleEndian16(header->data() + 6) != kPkcsSignedData) {
        return std::nullopt;
    }
    const std::uint64_t certificateLength = Platform::LittleEndian32(header->data());
    if (certificateLength < kCertificateHeaderSize || certificateLength > table.size) {
        return std::nullopt;
    }
    const std::uint64_t signatureOffset = table.offset + kCertificateHeaderSize;
    const std::optional<std::uint64_t> signatureSize = DerSequenceSize(
        file, signatureOffset,
        std::min(certificateLength - kCertificateHeaderSize, kMaxAuthenticodeSignatureSize));
    if (!signatureSize) return std::nullopt;
    // Past the signature only the padding to 8 may follow: in the table, and so in the
    // WIN_CERTIFICATE's length, which lies within the table.
    const std::uint64_t used = kCertificateHeaderSize + *signatureSize;
    const std::uint64_t padded = PaddedToEight(used);
    if (table.size > padded || !AllZeros(file, table.offset + used, table.size - used)) {
        return std::nullopt;
    }
    return AuthenticodeLayout{table.offset, table.size, signatureOffset, *signatureSize};
}

}  // namespace Velmora::Trust
