/*
 * Walks the headers of a PE image into lists of directories and sections, then uses the sections
 * to turn addresses in the loaded image into file ranges. Each header's position is computed from
 * fields read before it, and a header that cannot be read in full ends the walk with nothing
 * instead of a partial image. MapRva relies on the section list ReadPeImage fills, so the image
 * passed to it has to come from the same file.
 */
#include "platform/formats/pe_image.h"

#include <algorithm>

namespace Velmora::Platform {
namespace {

constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kPeHeaderPointer = 0x3C;
constexpr std::uint64_t kFileHeaderSize = 20;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kDirectoryEntrySize = 8;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;

// The offset of the PE signature, when the DOS header is there to name it.
std::optional<std::uint64_t> PeHeaderOffset(const BoundedReader& file) {
    const auto dosHeader = file.Read<kDosHeaderSize>(0);
    if (!dosHeader || (*dosHeader)[0] != 'M' || (*dosHeader)[1] != 'Z') return std::nullopt;
    // Not checked here: an offset beyond the file makes the signature read fail. Being 32 bits
    // wide in a 64-bit type, it leaves room for the additions made to it later.
    return LittleEndian32(dosHeader->data() + kPeHeaderPointer);
}

bool HasPeSignature(const BoundedReader& file, std::uint64_t offset) {
    const auto signature = file.Read<4>(offset);
    return signature && (*signature)[0] == 'P' && (*signature)[1] == 'E' && (*signature)[2] == 0 &&
           (*signature)[3] == 0;
}

}  // namespace

bool IsPeImage(const BoundedReader& file) {
    const std::optional<std::uint64_t> peHeader = PeHeaderOffset(file);
    return peHeader && HasPeSignature(file, *peHeader);
}

std::optional<PeImage> ReadPeImage(const BoundedReader& file) {
    const std::optional<std::uint64_t> peHeader = PeHeaderOffset(file);
    if (!peHeader || !HasPeSignature(file, *peHeader)) return std::nullopt;
    const auto fileHeader = file.Read<kFileHeaderSize>(*peHeader + 4);
    if (!fileHeader) return std::nullopt;
    const std::uint16_t sectionCount = LittleEndian16(fileHeader->data() + 2);
    const std::uint16_t optionalHeaderSize = LittleEndian16(fileHeader->data() + 16);
    const std::uint64_t optionalHeader = *peHeader + 4 + kFileHeaderSize;

    // PE32+ widens the image base and the stack and heap sizes, moving what follows by 16.
    const auto magic = file.Read<2>(optionalHeader);
    if (!magic) return std::nullopt;
    std::uint64_t directoryCountField = 0;
    if (LittleEndian16(magic->data()) == kPe32Magic) {
        directoryCountField = 92;
    } else if (LittleEndian16(magic->data()) == kPe32PlusMagic) {
        directoryCountField = 108;
    } else {
        return std::nullopt;
    }
    const auto count = file.Read<4>(optionalHeader + directoryCountField);
    if (!count) return std::nullopt;
    const std::uint64_t firstEntry = directoryCountField + 4;
    // Entries that fit in the declared header size: 240 bytes in PE32+ give (240 - 112) / 8 = 16.
    // A header shorter than firstEntry gives 0, as the unsigned subtraction would wrap.
    const std::uint64_t fitting = optionalHeaderSize < firstEntry
                                      ? 0
                                      : (optionalHeaderSize - firstEntry) / kDirectoryEntrySize;
    // A larger count in the file is cut to what fits, or section headers would be read as
    // directories.
    const std::uint64_t entries = std::min<std::uint64_t>(LittleEndian32(count->data()), fitting);

    PeImage image;
    for (std::uint64_t index = 0; index < entries; ++index) {
        const auto entry = file.Read<kDirectoryEntrySize>(optionalHeader + firstEntry +
                                                          index * kDirectoryEntrySize);
        if (!entry) return std::nullopt;
        image.directories.push_back(
            {LittleEndian32(entry->data()), LittleEndian32(entry->data() + 4)});
    }
    // The section table follows the optional header's declared size, not the last directory read.
    for (std::uint64_t index = 0; index < sectionCount; ++index) {
        const auto header = file.Read<kSectionHeaderSize>(optionalHeader + optionalHeaderSize +
                                                          index * kSectionHeaderSize);
        if (!header) return std::nullopt;
        // The smaller size counts, as memory beyond the file data has no bytes in the file and
        // file data beyond the virtual size is padding: 0x1234 and 0x1400 give 0x1234.
        const std::uint32_t virtualSize = LittleEndian32(header->data() + 8);
        const std::uint32_t rawSize = LittleEndian32(header->data() + 16);
        // Some linkers leave the virtual size at zero; the file data is then all there is.
        const std::uint32_t extent = virtualSize == 0 ? rawSize : std::min(virtualSize, rawSize);
        image.sections.push_back(
            {LittleEndian32(header->data() + 12), extent, LittleEndian32(header->data() + 20)});
    }
    return image;
}

std::optional<BoundedReader> MapRva(const BoundedReader& file, const PeImage& image,
                                    std::uint32_t rva, std::uint32_t size) {
    for (const PeImage::Section& section : image.sections) {
        const std::uint64_t start = section.virtualAddress;
        // Summed in 64 bits, so an rva near the 32-bit limit cannot wrap into a section. The whole
        // range has to fit in this one section.
        if (rva >= start && std::uint64_t{rva} + size <= start + section.extent) {
            // With a section at 0x2000 stored at 0x800, rva 0x2010 maps to 0x810. Part still
            // returns nothing when the section header points outside the file.
            return file.Part(std::uint64_t{section.fileOffset} + (rva - start), size);
        }
    }
    return std::nullopt;
}

}  // namespace Velmora::Platform
