#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Velmora::Platform {

// Reads up to `size` bytes at `offset` of an open file into `buffer`: how many were read, 0 at
// the end of the file, -1 on an error.
using ReadAt = std::function<std::int64_t(std::uint64_t offset, char* buffer, std::size_t size)>;

// Reads exactly `size` bytes at `offset` into `buffer`; false on a read error or when the file
// ends first.
bool ReadExactly(const ReadAt& read, std::uint64_t offset, char* buffer, std::size_t size);

}  // namespace Velmora::Platform
