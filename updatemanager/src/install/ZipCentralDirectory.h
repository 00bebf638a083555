#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>

namespace Velmora::UpdateManager {

// Entry name -> the Unix mode (file type and permission bits) the archive records for it, or 0
// when the entry was not made on Unix.
using ZipUnixModes = std::map<std::string, std::uint32_t>;

// Reads the archive's central directory, the part that holds each entry's attributes. Nothing
// when there is no readable directory: the file is not a ZIP archive, or it was cut short.
// Moves the stream's read position.
std::optional<ZipUnixModes> ReadZipUnixModes(std::istream& archive);

}  // namespace Velmora::UpdateManager
