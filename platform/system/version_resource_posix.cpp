#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/files/read_only_file.h"
#include "platform/formats/pe_image.h"
#include "platform/system/version_resource.h"

// From the PE headers on down: resource tree -> version block. Every number in the file is treated
// as hostile, so each read is bounded by the region (section, resource tree, resource data) it
// claims to lie in.

namespace Velmora::Platform {

namespace {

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

struct DirectoryEntry {
    std::uint32_t nameOrId = 0;
    std::uint32_t target = 0;  // high bit set: a subdirectory, else a data entry
};

// The resource tree, read through offsets relative to its start and kept inside its own size.
class ResourceTree {
public:
    explicit ResourceTree(BoundedReader tree) : tree_(std::move(tree)) {}

    bool Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
        return tree_.Read(offset, out, count);
    }

    // The entries of the directory at `offset`, named ones first, as the file orders them.
    std::optional<std::vector<DirectoryEntry>> ReadDirectory(std::uint32_t offset) const {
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
    BoundedReader tree_;
};

bool IsSubdirectory(const DirectoryEntry& entry) { return (entry.target & kHighBit) != 0; }

std::uint32_t TargetOffset(const DirectoryEntry& entry) { return entry.target & ~kHighBit; }

// Follows type 16 -> first name -> first language down to the data entry and maps its bytes.
// The walk takes exactly three steps, so a tree whose offsets loop back cannot hold it up.
std::optional<BoundedReader> FindVersionData(const BoundedReader& file) {
    const std::optional<PeImage> image = ReadPeImage(file);
    if (!image || image->directories.size() <= kPeResourceDirectory) return std::nullopt;
    const PeImage::Directory resources = image->directories[kPeResourceDirectory];
    if (resources.address == 0 || resources.size == 0) return std::nullopt;
    const auto treeRange = MapRva(file, *image, resources.address, resources.size);
    if (!treeRange) return std::nullopt;
    const ResourceTree tree(*treeRange);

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
    return MapRva(file, *image, LittleEndian32(dataEntry.data()),
                  LittleEndian32(dataEntry.data() + 4));
}

std::optional<FixedFileVersion> ReadVersionBlock(const BoundedReader& data) {
    const auto block = data.Read<kVersionBlockPrefixSize>(0);
    if (!block) return std::nullopt;

    const std::uint16_t length = LittleEndian16(block->data());
    const std::uint16_t valueLength = LittleEndian16(block->data() + 2);
    if (length < kVersionBlockPrefixSize || length > data.size() ||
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
    const ReadOnlyFile opened(file);
    if (!opened.isRegular()) return std::nullopt;
    const BoundedReader reader(
        [&opened](std::uint64_t offset, char* buffer, std::size_t size) {
            return opened.ReadAt(offset, buffer, size);
        },
        opened.size());
    const std::optional<BoundedReader> versionData = FindVersionData(reader);
    if (!versionData) return std::nullopt;
    return ReadVersionBlock(*versionData);
}

}  // namespace Velmora::Platform
