/*
 * Ranges are checked against the reader's size before the underlying read runs, and a narrowed
 * reader adds its start to each offset it passes on.
 */
#include "platform/formats/bounded_reader.h"

namespace Velmora::Platform {

bool BoundedReader::Read(std::uint64_t offset, unsigned char* out, std::size_t count) const {
    // The count is compared with what remains, since offset + count could wrap and pass.
    return offset <= size_ && count <= size_ - offset &&
           ReadExactly(read_, offset, reinterpret_cast<char*>(out), count);
}

std::optional<BoundedReader> BoundedReader::Part(std::uint64_t offset, std::uint64_t size) const {
    if (offset > size_ || size > size_ - offset) return std::nullopt;
    const ReadAt whole = read_;
    return BoundedReader(
        [whole, offset](std::uint64_t at, char* buffer, std::size_t count) {
            return whole(offset + at, buffer, count);
        },
        size);
}

std::uint64_t LittleEndian(const unsigned char* bytes, std::size_t width) {
    std::uint64_t value = 0;
    // The last byte goes in first: 34 12 gives 0x12, then 0x1234.
    for (std::size_t index = width; index > 0; --index) value = (value << 8) | bytes[index - 1];
    return value;
}

}  // namespace Velmora::Platform
