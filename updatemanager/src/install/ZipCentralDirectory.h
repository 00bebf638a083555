#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>

namespace Velmora::UpdateManager {

// What the archive's central directory records for one entry.
struct ZipDirectoryEntry {
    // The Unix mode (file type and permission bits), or 0 when the entry was not made on Unix.
    std::uint32_t unixMode = 0;
    // The size of the entry once unpacked, as declared; the unpacker holds the entry to it.
    std::uint64_t size = 0;
};

// Entry name -> its record.
using ZipDirectory = std::map<std::string, ZipDirectoryEntry>;

// Reads the archive's central directory, the part that holds each entry's attributes. Nothing
// when there is no readable directory: the file is not a ZIP archive, or it was cut short.
// Moves the stream's read position.
std::optional<ZipDirectory> ReadZipDirectory(std::istream& archive);

}  // namespace Velmora::UpdateManager
