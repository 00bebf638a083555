#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/version_resource.h"

// The PE layout is walked by hand: DOS header -> PE headers -> section table -> resource tree ->
// version block. Every number in the file is treated as hostile, so each read is bounded by the
// file size and by the region (section, resource tree, resource data) it claims to lie in.

namespace Velmora::Platform {

namespace {

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kNewHeaderOffsetField = 0x3C;
constexpr std::size_t kPeSignatureAndCoffHeaderSize = 4 + 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kResourceDataDirectoryIndex = 2;
constexpr std::size_t kDataDirectoryEntrySize = 8;

constexpr std::size_t kResourceDirectoryHeaderSize = 16;
constexpr std::size_t kResourceDirectoryEntrySize = 8;
constexpr std::size_t kResourceDataEntrySize = 16;
constexpr std::uint32_t kHighBit = 0x80000000;
constexpr std::uint32_t kVersionResourceType = 16;

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedFileInfoSize = 52;
constexpr std::size_t kVersionBlockHeaderSize = 6;  // wLength, wValueLength, wType
constexpr std::array<char, 16> kVersionKey = {'V', 'S', '_', 'V', 'E', 'R', 'S', 'I',
                                              'O', 'N', '_', 'I', 'N', 'F', 'O', '\0'};
constexpr std::size_t kVersionKeySize = kVersionKey.size() * 2;  // UTF-16
// The fixed info starts at the first 32-bit boundary after the key.
constexpr std::size_t kFixedFileInfoOffset = (kVersionBlockHeaderSize + kVersionKeySize + 3) & ~3u;
constexpr std::size_t kVersionBlockPrefixSize = kFixedFileInfoOffset + kFixedFileInfoSize;

std::uint16_t LittleEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Reads only whole pieces that lie inside the file; a short read counts as failure.
class BoundedFile {
public:
    explicit BoundedFile(const std::filesystem::path& file)
        : stream_(file, std::ios::binary | std::ios::ate) {
        if (!stream_) return;
        const std::streamoff end = stream_.tellg();
        if (end > 0) size_ = static_cast<std::uint64_t>(end);
    }

    bool Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        if (offset > size_ || count > size_ - offset) return false;
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
        return stream_ && static_cast<std::size_t>(stream_.gcount()) == count;
    }

    template <std::size_t N>
    std::optional<std::array<std::uint8_t, N>> Read(std::uint64_t offset) {
        std::array<std::uint8_t, N> bytes{};
        if (!Read(offset, bytes.data(), N)) return std::nullopt;
        return bytes;
    }

private:
    std::ifstream stream_;
    std::uint64_t size_ = 0;
};

struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t extent = 0;  // bytes present both in the file and in the loaded image
    std::uint32_t fileOffset = 0;
};

// A range of the image, addressed by RVA, that was found to lie in one section's file data.
struct MappedRange {
    std::uint64_t fileOffset = 0;
    std::uint32_t size = 0;
};

struct ImageLayout {
    std::uint32_t resourceRva = 0;
    std::uint32_t resourceSize = 0;
    std::vector<Section> sections;
};

std::optional<MappedRange> MapRva(const ImageLayout& image, std::uint32_t rva, std::uint32_t size) {
    for (const Section& section : image.sections) {
        const std::uint64_t start = section.virtualAddress;
        if (rva >= start && std::uint64_t{rva} + size <= start + section.extent) {
            return MappedRange{section.fileOffset + (rva - start), size};
        }
    }
    return std::nullopt;
}

std::optional<ImageLayout> ReadImageLayout(BoundedFile& file) {
    const auto dosHeader = file.Read<kDosHeaderSize>(0);
    if (!dosHeader || (*dosHeader)[0] != 'M' || (*dosHeader)[1] != 'Z') return std::nullopt;
    const std::uint64_t peOffset = LittleEndian32(dosHeader->data() + kNewHeaderOffsetField);

    const auto peHeader = file.Read<kPeSignatureAndCoffHeaderSize>(peOffset);
    if (!peHeader) return std::nullopt;
    const std::uint8_t* const signature = peHeader->data();
    if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) {
        return std::nullopt;
    }
    const std::uint8_t* const coff = peHeader->data() + 4;
    const std::uint16_t sectionCount = LittleEndian16(coff + 2);
    const std::uint16_t optionalHeaderSize = LittleEndian16(coff + 16);
    const std::uint64_t optionalHeaderOffset = peOffset + kPeSignatureAndCoffHeaderSize;

    // PE32 and PE32+ differ only in the width of a few fields before the data directories.
    const auto magic = file.Read<2>(optionalHeaderOffset);
    if (!magic) return std::nullopt;
    const std::uint16_t format = LittleEndian16(magic->data());
    if (format != kPe32Magic && format != kPe32PlusMagic) return std::nullopt;
    const std::size_t directoryCountField = format == kPe32Magic ? 92 : 108;
    const std::size_t resourceDirectoryField =
        directoryCountField + 4 + kResourceDataDirectoryIndex * kDataDirectoryEntrySize;
    if (optionalHeaderSize < resourceDirectoryField + kDataDirectoryEntrySize) return std::nullopt;
    const auto directoryCount = file.Read<4>(optionalHeaderOffset + directoryCountField);
    const auto resourceDirectory = file.Read<8>(optionalHeaderOffset + resourceDirectoryField);
    if (!directoryCount || !resourceDirectory ||
        LittleEndian32(directoryCount->data()) <= kResourceDataDirectoryIndex) {
        return std::nullopt;
    }

    ImageLayout image;
    image.resourceRva = LittleEndian32(resourceDirectory->data());
    image.resourceSize = LittleEndian32(resourceDirectory->data() + 4);
    if (image.resourceRva == 0 || image.resourceSize == 0) return std::nullopt;

    std::vector<std::uint8_t> table(std::size_t{sectionCount} * kSectionHeaderSize);
    if (!file.Read(optionalHeaderOffset + optionalHeaderSize, table.data(), table.size())) {
        return std::nullopt;
    }
    for (std::size_t index = 0; index < sectionCount; ++index) {
        const std::uint8_t* const header = table.data() + index * kSectionHeaderSize;
        const std::uint32_t virtualSize = LittleEndian32(header + 8);
        const std::uint32_t rawSize = LittleEndian32(header + 16);
        // Some linkers leave the virtual size at zero; the file data is then all there is.
        const std::uint32_t extent = virtualSize == 0 ? rawSize : std::min(virtualSize, rawSize);
        image.sections.push_back(
            {LittleEndian32(header + 12), extent, LittleEndian32(header + 20)});
    }
    return image;
}

struct DirectoryEntry {
    std::uint32_t nameOrId = 0;
    std::uint32_t target = 0;  // high bit set: a subdirectory, else a data entry
};

// The resource tree, read through offsets relative to its start and kept inside its own size.
class ResourceTree {
public:
    ResourceTree(BoundedFile& file, MappedRange range) : file_(file), range_(range) {}

    bool Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        if (offset > range_.size || count > range_.size - offset) return false;
        return file_.Read(range_.fileOffset + offset, out, count);
    }

    // The entries of the directory at `offset`, named ones first, as the file orders them.
    std::optional<std::vector<DirectoryEntry>> ReadDirectory(std::uint32_t offset) {
        std::array<std::uint8_t, kResourceDirectoryHeaderSize> header{};
        if (!Read(offset, header.data(), header.size())) return std::nullopt;
        const std::size_t count =
            std::size_t{LittleEndian16(header.data() + 12)} + LittleEndian16(header.data() + 14);
        std::vector<std::uint8_t> bytes(count * kResourceDirectoryEntrySize);
        if (!Read(offset + kResourceDirectoryHeaderSize, bytes.data(), bytes.size())) {
            return std::nullopt;
        }
        std::vector<DirectoryEntry> entries;
        for (std::size_t index = 0; index < count; ++index) {
            const std::uint8_t* const entry = bytes.data() + index * kResourceDirectoryEntrySize;
            entries.push_back({LittleEndian32(entry), LittleEndian32(entry + 4)});
        }
        return entries;
    }

private:
    BoundedFile& file_;
    MappedRange range_;
};

bool IsSubdirectory(const DirectoryEntry& entry) { return (entry.target & kHighBit) != 0; }

std::uint32_t TargetOffset(const DirectoryEntry& entry) { return entry.target & ~kHighBit; }

// Follows type 16 -> first name -> first language down to the data entry and maps its bytes.
// The walk takes exactly three steps, so a tree whose offsets loop back cannot hold it up.
std::optional<MappedRange> FindVersionData(BoundedFile& file, const ImageLayout& image) {
    const auto treeRange = MapRva(image, image.resourceRva, image.resourceSize);
    if (!treeRange) return std::nullopt;
    ResourceTree tree(file, *treeRange);

    const auto types = tree.ReadDirectory(0);
    if (!types) return std::nullopt;
    const auto versionType = std::find_if(types->begin(), types->end(), [](const auto& entry) {
        return entry.nameOrId == kVersionResourceType;
    });
    if (versionType == types->end() || !IsSubdirectory(*versionType)) return std::nullopt;

    const auto names = tree.ReadDirectory(TargetOffset(*versionType));
    if (!names || names->empty() || !IsSubdirectory(names->front())) return std::nullopt;

    const auto languages = tree.ReadDirectory(TargetOffset(names->front()));
    if (!languages || languages->empty() || IsSubdirectory(languages->front())) {
        return std::nullopt;
    }

    std::array<std::uint8_t, kResourceDataEntrySize> dataEntry{};
    if (!tree.Read(TargetOffset(languages->front()), dataEntry.data(), dataEntry.size())) {
        return std::nullopt;
    }
    // Unlike the tree's own offsets, the data entry holds an RVA.
    return MapRva(image, LittleEndian32(dataEntry.data()), LittleEndian32(dataEntry.data() + 4));
}

std::optional<FixedFileVersion> ReadVersionBlock(BoundedFile& file, MappedRange data) {
    if (data.size < kVersionBlockPrefixSize) return std::nullopt;
    const auto block = file.Read<kVersionBlockPrefixSize>(data.fileOffset);
    if (!block) return std::nullopt;

    const std::uint16_t length = LittleEndian16(block->data());
    const std::uint16_t valueLength = LittleEndian16(block->data() + 2);
    if (length < kVersionBlockPrefixSize || length > data.size ||
        valueLength < kFixedFileInfoSize) {
        return std::nullopt;
    }
    for (std::size_t index = 0; index < kVersionKey.size(); ++index) {
        const std::uint8_t* const unit = block->data() + kVersionBlockHeaderSize + index * 2;
        if (LittleEndian16(unit) != static_cast<std::uint8_t>(kVersionKey[index])) {
            return std::nullopt;
        }
    }

    const std::uint8_t* const fixedInfo = block->data() + kFixedFileInfoOffset;
    if (LittleEndian32(fixedInfo) != kFixedFileInfoSignature) return std::nullopt;
    return FixedFileVersion{LittleEndian32(fixedInfo + 8), LittleEndian32(fixedInfo + 12)};
}

}  // namespace

std::optional<FixedFileVersion> ReadFixedFileVersion(const std::filesystem::path& file) {
    BoundedFile input(file);
    const auto image = ReadImageLayout(input);
    if (!image) return std::nullopt;
    const auto versionData = FindVersionData(input, *image);
    if (!versionData) return std::nullopt;
    return ReadVersionBlock(input, *versionData);
}

}  // namespace Velmora::Platform
