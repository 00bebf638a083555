#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace Velmora::Platform {

// The two file-version words of a fixed file information block, as the file stores them:
// major in the high and minor in the low half of fileVersionMS, build and revision likewise
// in fileVersionLS.
struct FixedFileVersion {
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
};

// Reads the fixed file version from the version resource of a Windows (PE) executable or
// library. Files of other formats (ELF, scripts) carry none. Windows finds a version resource
// by its number only; the POSIX reader also takes the first one named by a string.
// Any thread; blocks while it reads the file. Returns nothing when the file cannot be read,
// is not a PE file, has no version resource, or is truncated or malformed anywhere on the way;
// it never reads outside the file.
std::optional<FixedFileVersion> ReadFixedFileVersion(const std::filesystem::path& file);

}  // namespace Velmora::Platform
