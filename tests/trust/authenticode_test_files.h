#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "trust/appended_signature.h"

// Byte surgery on PE images for the Authenticode layout cases: reading and rewriting the
// certificate table's entry and header the way an attacker would, after the image was signed.
namespace Velmora::Trust::AuthenticodeTestFiles {

inline std::uint32_t Get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t index = 4; index > 0; --index) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + index - 1]);
    }
    return value;
}

inline void Put(std::string& bytes, std::size_t at, std::size_t width, std::uint32_t value) {
    for (std::size_t index = 0; index < width; ++index, value >>= 8) {
        bytes[at + index] = static_cast<char>(value & 0xFF);
    }
}

// Where the Security data directory's entry (offset, then size) lies in a PE32 or PE32+ image.
inline std::size_t SecurityEntry(const std::string& image) {
    const std::size_t optionalHeader = Get32(image, 0x3C) + 24;
    const bool wide = (Get32(image, optionalHeader) & 0xFFFF) == 0x20B;
    return optionalHeader + (wide ? 112 : 96) + 8 * 4;
}

inline std::uint32_t TableOffset(const std::string& image) {
    return Get32(image, SecurityEntry(image));
}

// Data smuggled into a signed image: the directory's size and the WIN_CERTIFICATE's length
// both grown over `extra`, zero-padded to 8 bytes and appended to the table at the end of the
// file. With `growCertificate` false only the table grows, so `extra` follows the single
// WIN_CERTIFICATE inside the table.
inline std::string WithTableGrown(std::string image, std::string extra, bool growCertificate) {
    extra.resize((extra.size() + 7) / 8 * 8, '\0');
    const std::size_t entry = SecurityEntry(image);
    Put(image, entry + 4, 4, Get32(image, entry + 4) + static_cast<std::uint32_t>(extra.size()));
    const std::size_t table = Get32(image, entry);
    if (growCertificate) {
        Put(image, table, 4, Get32(image, table) + static_cast<std::uint32_t>(extra.size()));
    }
    return image + extra;
}

// Reads from bytes in memory as from an open file.
inline Platform::ReadAt ReaderOf(const std::string& bytes) {
    return [&bytes](std::uint64_t offset, char* buffer, std::size_t size) -> std::int64_t {
        if (offset >= bytes.size()) return 0;
        const std::string part = bytes.substr(static_cast<std::size_t>(offset), size);
        part.copy(buffer, part.size());
        return static_cast<std::int64_t>(part.size());
    };
}

}  // namespace Velmora::Trust::AuthenticodeTestFiles
