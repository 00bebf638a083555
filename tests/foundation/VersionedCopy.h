#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Copies a PE image whose version resource holds fixed file information to destination, with
// its two file-version words replaced: a file of any version that every system's reader takes.
// False when the source holds no such information.
inline bool WriteVersionedCopy(const std::filesystem::path& source,
                               const std::filesystem::path& destination,
                               std::uint32_t fileVersionMS, std::uint32_t fileVersionLS) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The signature, then the structure's version, then the two words, all little-endian.
    const std::string signature = "\xBD\x04\xEF\xFE";
    const std::size_t at = bytes.find(signature);
    if (at == std::string::npos || at + 16 > bytes.size()) return false;
    for (int i = 0; i < 4; ++i) {
        bytes[at + 8 + i] = static_cast<char>(fileVersionMS >> (8 * i));
        bytes[at + 12 + i] = static_cast<char>(fileVersionLS >> (8 * i));
    }
    std::filesystem::create_directories(destination.parent_path());
    std::ofstream(destination, std::ios::binary) << bytes;
    return true;
}
