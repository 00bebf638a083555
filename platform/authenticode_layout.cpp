/*
 * Finds the Authenticode signature of a PE image by reading small pieces through the caller's
 * ReadAt, and accepts only one strict layout. ReadAuthenticodeLayout goes from the DOS header to
 * the PE headers, the security directory, the certificate table's header and last the DER
 * signature, each step giving the offset for the next. Those offsets come from the file itself, so
 * they are checked against its size before use. No cryptography happens here: a layout says where
 * the signature lies, not that it is valid. IsPeImage is the looser test, which looks only at the
 * two magic values.
 */
#include "platform/authenticode_layout.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace Velmora::Platform {
namespace {

constexpr std::uint64_t kDosHeaderSize = 0x40;
constexpr std::uint64_t kPeHeaderPointer = 0x3C;
constexpr std::uint64_t kFileHeaderSize = 20;
constexpr std::uint64_t kOptionalHeaderSizeField = 16;  // within the file header
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kSecurityDirectory = 4;
constexpr std::uint64_t kCertificateHeaderSize = 8;
constexpr std::uint16_t kCertificateRevision = 0x0200;
constexpr std::uint16_t kPkcsSignedData = 0x0002;
constexpr unsigned char kSequenceTag = 0x30;

// Reads `size` bytes at `offset`, only when all of them lie inside the file.
template <std::size_t size>
std::optional<std::array<unsigned char, size>> ReadField(const ReadAt& read, std::uint64_t fileSize,
                                                         std::uint64_t offset) {
    std::array<unsigned char, size> bytes{};
    // The offset is tested first so that the subtraction cannot wrap; a sum of offset and size
    // could overflow instead.
    if (offset > fileSize || size > fileSize - offset ||
        !ReadExactly(read, offset, reinterpret_cast<char*>(bytes.data()), size)) {
        return std::nullopt;
    }
    return bytes;
}

// Goes from the highest byte down: the bytes 10 05 give 0x05, then 0x0510. The width may be at
// most 4, and the caller must keep at + width inside the array.
template <std::size_t size>
std::uint32_t LittleEndian(const std::array<unsigned char, size>& bytes, std::size_t at,
                           std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t index = width; index > 0; --index)
        value = (value << 8) | bytes[at + index - 1];
    return value;
}

// Rounds up to a multiple of 8: 1308 becomes 1312, and 1312 stays.
std::uint64_t PaddedToEight(std::uint64_t size) { return (size + 7) / 8 * 8; }

// The Security data directory's entry: the certificate table's file offset and size.
struct Directory {
    std::uint64_t offset;
    std::uint64_t size;
};

// Returns the entry as the file states it; the caller must still check offset and size against the
// file.
std::optional<Directory> ReadSecurityDirectory(const ReadAt& read, std::uint64_t fileSize) {
    const auto dosHeader = ReadField<kDosHeaderSize>(read, fileSize, 0);
    if (!dosHeader || (*dosHeader)[0] != 'M' || (*dosHeader)[1] != 'Z') return std::nullopt;
    const std::uint64_t peHeader = LittleEndian(*dosHeader, kPeHeaderPointer, 4);
    // One read takes the 4-byte PE signature, the file header and the optional header's magic, 26
    // bytes in all. The 32-bit pointer is held in 64 bits, so adding to it cannot overflow.
    const auto headers = ReadField<4 + kFileHeaderSize + 2>(read, fileSize, peHeader);
    if (!headers || (*headers)[0] != 'P' || (*headers)[1] != 'E' || (*headers)[2] != 0 ||
        (*headers)[3] != 0) {
        return std::nullopt;
    }
    const std::uint64_t optionalHeaderSize =
        LittleEndian(*headers, 4 + kOptionalHeaderSizeField, 2);
    const std::uint64_t optionalHeader = peHeader + 4 + kFileHeaderSize;
    const std::uint32_t magic = LittleEndian(*headers, 4 + kFileHeaderSize, 2);
    // PE32+ widens the image base and the stack and heap sizes, moving what follows by 16.
    std::uint64_t directoryCountAt = 0;
    if (magic == kPe32Magic) {
        directoryCountAt = 92;
    } else if (magic == kPe32PlusMagic) {
        directoryCountAt = 108;
    } else {
        return std::nullopt;
    }
    // The entries follow the 4-byte count and take 8 bytes each, so this one starts at 92 + 4 + 32
    // = 128 in PE32 and at 144 in PE32+.
    const std::uint64_t entryAt = directoryCountAt + 4 + 8 * kSecurityDirectory;
    // An optional header that ends sooner has no such entry, and the bytes there would belong to
    // whatever follows it.
    if (entryAt + 8 > optionalHeaderSize) return std::nullopt;
    const auto count = ReadField<4>(read, fileSize, optionalHeader + directoryCountAt);
    const auto entry = ReadField<8>(read, fileSize, optionalHeader + entryAt);
    // Entries are numbered from 0, so entry 4 exists only when the count is at least 5.
    if (!count || !entry || LittleEndian(*count, 0, 4) <= kSecurityDirectory) return std::nullopt;
    return Directory{LittleEndian(*entry, 0, 4), LittleEndian(*entry, 4, 4)};
}

// The size of the DER value at `offset` (its tag and length octets included), which must be a
// SEQUENCE of definite length in the shortest form and lie within `available` bytes.
std::optional<std::uint64_t> DerSequenceSize(const ReadAt& read, std::uint64_t fileSize,
                                             std::uint64_t offset, std::uint64_t available) {
    const auto header = ReadField<2>(read, fileSize, offset);
    if (!header || (*header)[0] != kSequenceTag) return std::nullopt;
    const unsigned char first = (*header)[1];
    std::uint64_t headerSize = 2;
    std::uint64_t contentSize = first;
    // Below 0x80 the octet is the length itself; otherwise its low seven bits count the length
    // octets. For 30 82 05 10 that is two octets, a content of 0x0510 = 1296 bytes and a total of
    // 1300.
    if (first >= 0x80) {
        // 0x80 is the indefinite length; more than four octets cannot fit a WIN_CERTIFICATE.
        const std::size_t octets = first & 0x7F;
        if (octets == 0 || octets > 4) return std::nullopt;
        // Four octets are read even when fewer count. This turns away no value that fits, since
        // the long form is accepted only with at least 128 content bytes behind it.
        const auto length = ReadField<4>(read, fileSize, offset + 2);
        if (!length) return std::nullopt;
        contentSize = 0;
        for (std::size_t index = 0; index < octets; ++index) {
            contentSize = (contentSize << 8) | (*length)[index];
        }
        // DER takes the fewest octets: no leading zero, no long form for short lengths.
        if ((*length)[0] == 0 || contentSize < 0x80) return std::nullopt;
        headerSize += octets;
    }
    // Compared by subtraction, after the header is known to fit, so that neither side can wrap.
    if (headerSize > available || contentSize > available - headerSize) return std::nullopt;
    return headerSize + contentSize;
}

// The size test must stay first: it keeps the read within the 8-byte buffer.
bool AllZeros(const ReadAt& read, std::uint64_t offset, std::uint64_t size) {
    std::array<unsigned char, 8> bytes{};
    return size <= bytes.size() &&
           ReadExactly(read, offset, reinterpret_cast<char*>(bytes.data()),
                       static_cast<std::size_t>(size)) &&
           std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size),
                       [](unsigned char byte) { return byte == 0; });
}

}  // namespace

std::optional<AuthenticodeLayout> ReadAuthenticodeLayout(const ReadAt& read,
                                                         std::uint64_t fileSize) {
    const std::optional<Directory> table = ReadSecurityDirectory(read, fileSize);
    // An offset of zero means the image has no certificate table. Otherwise the table must run
    // exactly to the end of the file, so nothing can follow it: in a file of 10000 bytes, a table
    // at 8688 must have size 1312.
    if (!table || table->offset == 0 || table->size < kCertificateHeaderSize ||
        table->offset > fileSize || table->size != fileSize - table->offset) {
        return std::nullopt;
    }
    const auto header = ReadField<kCertificateHeaderSize>(read, fileSize, table->offset);
    if (!header || LittleEndian(*header, 4, 2) != kCertificateRevision ||
        LittleEndian(*header, 6, 2) != kPkcsSignedData) {
        return std::nullopt;
    }
    const std::uint64_t certificateLength = LittleEndian(*header, 0, 4);
    // The length counts its own 8-byte header, so a smaller value would make the subtraction below
    // wrap.
    if (certificateLength < kCertificateHeaderSize || certificateLength > table->size) {
        return std::nullopt;
    }
    const std::uint64_t signatureOffset = table->offset + kCertificateHeaderSize;
    // The signature must fit both the entry's stated length and the size limit, whichever is
    // smaller.
    const std::optional<std::uint64_t> signatureSize = DerSequenceSize(
        read, fileSize, signatureOffset,
        std::min(certificateLength - kCertificateHeaderSize, kMaxAuthenticodeSignatureSize));
    if (!signatureSize) return std::nullopt;
    // Past the signature only the padding to 8 may follow: in the table, and so in the
    // WIN_CERTIFICATE's length, which lies within the table.
    const std::uint64_t used = kCertificateHeaderSize + *signatureSize;
    const std::uint64_t padded = PaddedToEight(used);
    // A signature of 1300 bytes uses 1308, so the table may be 1308 to 1312 bytes long, with zeros
    // after the signature. The difference cannot wrap, because DerSequenceSize kept the signature
    // within the entry and the entry lies within the table.
    if (table->size > padded || !AllZeros(read, table->offset + used, table->size - used)) {
        return std::nullopt;
    }
    return AuthenticodeLayout{table->offset, table->size, signatureOffset, *signatureSize};
}

// Says nothing about a signature: an unsigned image passes too, and a read error counts as not
// being an image.
bool IsPeImage(const ReadAt& read, std::uint64_t fileSize) {
    std::array<char, kDosHeaderSize> dosHeader{};
    if (fileSize < dosHeader.size() || !ReadExactly(read, 0, dosHeader.data(), dosHeader.size()) ||
        dosHeader[0] != 'M' || dosHeader[1] != 'Z') {
        return false;
    }
    std::uint64_t peHeader = 0;
    for (int index = 3; index >= 0; --index) {
        // The cast to unsigned char matters where char is signed: a byte such as 0x80 would
        // otherwise extend its sign over the higher bits.
        peHeader =
            (peHeader << 8) | static_cast<unsigned char>(dosHeader[kPeHeaderPointer + index]);
    }
    std::array<char, 4> signature{};
    return peHeader + signature.size() <= fileSize &&
           ReadExactly(read, peHeader, signature.data(), signature.size()) &&
           signature == std::array<char, 4>{'P', 'E', '\0', '\0'};
}

}  // namespace Velmora::Platform
