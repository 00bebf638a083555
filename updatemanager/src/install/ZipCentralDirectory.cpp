#include "updatemanager/src/install/ZipCentralDirectory.h"

#include <algorithm>

#include "platform/formats/bounded_reader.h"

namespace Velmora::UpdateManager {

namespace {

constexpr std::uint32_t endRecordSignature = 0x06054b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t zip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t directoryEntrySignature = 0x02014b50;
constexpr std::size_t endRecordSize = 22;
constexpr std::size_t maxCommentSize = 0xffff;
constexpr std::size_t zip64LocatorSize = 20;
constexpr std::size_t zip64EndRecordSize = 56;
constexpr std::size_t directoryEntrySize = 46;
constexpr unsigned char unixHost = 3;
constexpr std::uint64_t sizeInZip64Field = 0xffffffff;
constexpr std::uint64_t zip64ExtraId = 0x0001;

struct DirectoryPlace {
    std::uint64_t offset = 0;
    std::uint64_t entryCount = 0;
};

// The number of `size` bytes at `at` in bytes already read, least significant first.
std::uint64_t LittleEndian(const std::string& bytes, std::size_t at, std::size_t size) {
    return Platform::LittleEndian(reinterpret_cast<const unsigned char*>(bytes.data()) + at, size);
}

// The stream's bytes, each read bounded by its size.
Platform::BoundedReader ReaderOf(std::istream& archive) {
    archive.clear();
    archive.seekg(0, std::ios::end);
    const std::streamoff size = archive.tellg();
    return Platform::BoundedReader(
        [&archive](std::uint64_t offset, char* buffer, std::size_t count) -> std::int64_t {
            archive.clear();
            archive.seekg(static_cast<std::streamoff>(offset));
            archive.read(buffer, static_cast<std::streamsize>(count));
            return archive.bad() ? -1 : archive.gcount();
        },
        size > 0 ? static_cast<std::uint64_t>(size) : 0);
}

// Empty when the archive ends before size bytes.
std::string ReadAt(const Platform::BoundedReader& archive, std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    if (!archive.Read(offset, reinterpret_cast<unsigned char*>(bytes.data()), size)) return {};
    return bytes;
}

// Archives with more than 65535 entries or beyond 4 GiB keep the directory's place in a second
// end record, found through a locator just before the classic one.
std::optional<DirectoryPlace> Zip64DirectoryPlace(const Platform::BoundedReader& archive,
                                                  std::uint64_t endRecordOffset) {
    if (endRecordOffset < zip64LocatorSize) return std::nullopt;
    const std::string locator =
        ReadAt(archive, endRecordOffset - zip64LocatorSize, zip64LocatorSize);
    if (locator.empty() || LittleEndian(locator, 0, 4) != zip64LocatorSignature) {
        return std::nullopt;
    }
    const std::string record = ReadAt(archive, LittleEndian(locator, 8, 8), zip64EndRecordSize);
    if (record.empty() || LittleEndian(record, 0, 4) != zip64EndRecordSignature) {
        return std::nullopt;
    }
    return DirectoryPlace{LittleEndian(record, 48, 8), LittleEndian(record, 32, 8)};
}

// The end record closes the archive, followed only by a comment of up to 64 KiB, so it is
// searched for backwards from the end.
std::optional<DirectoryPlace> FindDirectory(const Platform::BoundedReader& archive) {
    const std::uint64_t fileSize = archive.size();
    if (fileSize < endRecordSize) return std::nullopt;
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, endRecordSize + maxCommentSize));
    const std::uint64_t tailOffset = fileSize - tailSize;
    const std::string tail = ReadAt(archive, tailOffset, tailSize);
    if (tail.empty()) return std::nullopt;
    for (std::size_t at = tailSize - endRecordSize + 1; at-- > 0;) {
        if (LittleEndian(tail, at, 4) != endRecordSignature) continue;
        if (at + endRecordSize + LittleEndian(tail, at + 20, 2) > tailSize) continue;
        const std::uint64_t entryCount = LittleEndian(tail, at + 10, 2);
        const std::uint64_t offset = LittleEndian(tail, at + 16, 4);
        if (entryCount == 0xffff || offset == 0xffffffff) {
            return Zip64DirectoryPlace(archive, tailOffset + at);
        }
        return DirectoryPlace{offset, entryCount};
    }
    return std::nullopt;
}

// An entry of 4 GiB or more keeps its size in the ZIP64 extra field, whose first value it is.
std::optional<std::uint64_t> Zip64Size(const std::string& extra) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint64_t id = LittleEndian(extra, at, 2);
        const std::size_t size = LittleEndian(extra, at + 2, 2);
        if (id == zip64ExtraId && size >= 8 && at + 4 + 8 <= extra.size()) {
            return LittleEndian(extra, at + 4, 8);
        }
        at += 4 + size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ZipDirectory> ReadZipDirectory(std::istream& stream) {
    const Platform::BoundedReader archive = ReaderOf(stream);
    const std::optional<DirectoryPlace> directory = FindDirectory(archive);
    if (!directory) return std::nullopt;
    ZipDirectory entries;
    std::uint64_t offset = directory->offset;
    for (std::uint64_t i = 0; i < directory->entryCount; ++i) {
        const std::string entry = ReadAt(archive, offset, directoryEntrySize);
        if (entry.empty() || LittleEndian(entry, 0, 4) != directoryEntrySignature) {
            return std::nullopt;
        }
        const std::size_t nameSize = LittleEndian(entry, 28, 2);
        const std::string name = ReadAt(archive, offset + directoryEntrySize, nameSize);
        if (name.size() != nameSize) return std::nullopt;
        // The high byte of "version made by" names the system whose attributes the entry carries.
        const bool madeOnUnix = static_cast<unsigned char>(entry[5]) == unixHost;
        ZipDirectoryEntry& record = entries[name];
        record.unixMode =
            madeOnUnix ? static_cast<std::uint32_t>(LittleEndian(entry, 38, 4) >> 16) : 0;
        record.size = LittleEndian(entry, 24, 4);
        const std::size_t extraSize = LittleEndian(entry, 30, 2);
        if (record.size == sizeInZip64Field) {
            const std::string extra =
                ReadAt(archive, offset + directoryEntrySize + nameSize, extraSize);
            const std::optional<std::uint64_t> size = Zip64Size(extra);
            if (extra.size() != extraSize || !size) return std::nullopt;
            record.size = *size;
        }
        offset += directoryEntrySize + nameSize + extraSize + LittleEndian(entry, 32, 2);
    }
    return entries;
}

}  // namespace Velmora::UpdateManager
