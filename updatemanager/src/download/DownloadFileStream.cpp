/*
 * Gathers the bytes written to the stream in the caller's buffer and writes them at an explicit
 * file offset when the buffer is full or Flush is called.
 */
#include "updatemanager/src/download/DownloadFileStream.h"

namespace Velmora::UpdateManager {

DownloadFileStream::DownloadFileStream(Platform::WritableFile& file, std::uint64_t position,
                                       std::vector<char>& bytes)
    : std::ostream(nullptr), buffer(file, position, bytes) {
    // The base class is constructed before the buffer member, so it starts with none; attaching it
    // here also clears the badbit a null buffer sets.
    rdbuf(&buffer);
}

bool DownloadFileStream::Flush() {
    if (!buffer.WriteOut()) setstate(std::ios_base::badbit);
    return !buffer.failure;
}

DownloadFileStream::Buffer::Buffer(Platform::WritableFile& file, std::uint64_t position,
                                   std::vector<char>& bytes)
    : file(file), start(position) {
    setp(bytes.data(), bytes.data() + bytes.size());
}

bool DownloadFileStream::Buffer::WriteOut() {
    if (failure) return false;
    const auto held = static_cast<std::size_t>(pptr() - pbase());
    failure = file.WriteAt(start, pbase(), held);
    if (failure) return false;
    // Advancing start while emptying the buffer leaves tellp unchanged: start 1000 with 200 bytes
    // held becomes start 1200 with none.
    start += held;
    setp(pbase(), epptr());
    return true;
}

DownloadFileStream::Buffer::int_type DownloadFileStream::Buffer::overflow(int_type byte) {
    if (!WriteOut()) return traits_type::eof();
    // Called without a byte, this only empties the buffer; not_eof reports success.
    if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
    *pptr() = traits_type::to_char_type(byte);
    pbump(1);
    return byte;
}

// Only tellp asks: the stream never moves.
DownloadFileStream::Buffer::pos_type DownloadFileStream::Buffer::seekoff(
    off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) {
    if (offset != 0 || direction != std::ios_base::cur || (which & std::ios_base::out) == 0) {
        return pos_type(off_type(-1));
    }
    return pos_type(static_cast<off_type>(start + static_cast<std::uint64_t>(pptr() - pbase())));
}

}  // namespace Velmora::UpdateManager
