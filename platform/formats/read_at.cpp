/*
 * Loops over short reads, moving offset and buffer forward together until the whole size is
 * filled.
 */
#include "platform/formats/read_at.h"

namespace Velmora::Platform {

bool ReadExactly(const ReadAt& read, std::uint64_t offset, char* buffer, std::size_t size) {
    while (size > 0) {
        const std::int64_t got = read(offset, buffer, size);
        // The buffer may already be partly filled here.
        if (got <= 0) return false;
        buffer += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace Velmora::Platform
