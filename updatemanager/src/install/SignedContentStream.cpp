/*
 * Presents a signed file's content as a seekable input stream, one buffered chunk at a time.
 * `start` is the content offset of the chunk's first byte; reads move it on and seeks set it anew.
 */
#include "updatemanager/src/install/SignedContentStream.h"

namespace Velmora::UpdateManager {

SignedContentStream::SignedContentStream(const Trust::SignedFile& file)
    : std::istream(nullptr), buffer(file) {
    // The base is built before `buffer` exists, so it starts with none and in a bad state;
    // attaching the buffer here clears that.
    rdbuf(&buffer);
}

SignedContentStream::Buffer::int_type SignedContentStream::Buffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Steps past the used chunk: 100 bytes at offset 200 make the next read start at 300. After a
    // seek the chunk is empty and this adds 0.
    start += static_cast<std::uint64_t>(egptr() - eback());
    const std::int64_t got = file.ReadContent(start, bytes.data(), bytes.size());
    if (got <= 0) {
        setg(bytes.data(), bytes.data(), bytes.data());
        if (got < 0) throw std::ios_base::failure("the signed file cannot be read");
        return traits_type::eof();
    }
    setg(bytes.data(), bytes.data(), bytes.data() + got);
    return traits_type::to_int_type(*gptr());
}

SignedContentStream::Buffer::pos_type SignedContentStream::Buffer::seekoff(
    off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) {
    const auto size = static_cast<off_type>(file.contentSize());
    const off_type current = static_cast<off_type>(start) + (gptr() - eback());
    const off_type base = direction == std::ios_base::beg   ? 0
                          : direction == std::ios_base::cur ? current
                                                            : size;
    return seekpos(base + offset, which);
}

SignedContentStream::Buffer::pos_type SignedContentStream::Buffer::seekpos(
    pos_type position, std::ios_base::openmode which) {
    const auto target = static_cast<off_type>(position);
    // The end itself is a valid target; the next read there reports end of file.
    if ((which & std::ios_base::in) == 0 || target < 0 ||
        target > static_cast<off_type>(file.contentSize())) {
        return pos_type(off_type(-1));
    }
    start = static_cast<std::uint64_t>(target);
    setg(bytes.data(), bytes.data(), bytes.data());
    return position;
}

}  // namespace Velmora::UpdateManager
