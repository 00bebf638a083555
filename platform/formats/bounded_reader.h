#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/formats/read_at.h"

namespace Velmora::Platform {

// Reads the fields of a binary file whose every number is treated as hostile: a read succeeds
// only when all of the bytes asked for lie inside the file (or the part of it the reader was
// narrowed to) and arrive whole. For PE images, certificate tables and ZIP directories alike.
// As thread-safe as `read`.
class BoundedReader {
public:
    BoundedReader(ReadAt read, std::uint64_t size) : read_(std::move(read)), size_(size) {}

    std::uint64_t size() const { return size_; }

    // The `count` bytes at `offset` into `out`; false when they do not all lie inside or the
    // read fails or falls short.
    bool Read(std::uint64_t offset, unsigned char* out, std::size_t count) const;

    template <std::size_t count>
    std::optional<std::array<unsigned char, count>> Read(std::uint64_t offset) const {
        std::array<unsigned char, count> bytes{};
        if (!Read(offset, bytes.data(), count)) return std::nullopt;
        return bytes;
    }

    // A reader of the `size` bytes at `offset`, whose offsets count from there; nothing when that
    // range does not lie inside this one.
    std::optional<BoundedReader> Part(std::uint64_t offset, std::uint64_t size) const;

private:
    ReadAt read_;
    std::uint64_t size_;
};

// The unsigned number of `width` bytes (at most 8) at `bytes`, least significant first.
std::uint64_t LittleEndian(const unsigned char* bytes, std::size_t width);

inline std::uint16_t LittleEndian16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(LittleEndian(bytes, 2));
}

inline std::uint32_t LittleEndian32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(LittleEndian(bytes, 4));
}

}  // namespace Velmora::Platform
