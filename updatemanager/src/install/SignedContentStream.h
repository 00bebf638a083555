#pragma once

#include <array>
#include <istream>
#include <streambuf>

#include "trust/signed_file.h"

namespace Velmora::UpdateManager {

// Reads the signed content of a verified file, and nothing after it: a signed ZIP archive is
// unpacked from the very bytes that were checked, without its appended signature. Seekable.
// The file must outlive the stream. A read error ends the stream early (its bad bit set).
class SignedContentStream : public std::istream {
public:
    explicit SignedContentStream(const Trust::SignedFile& file);

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(const Trust::SignedFile& file) : file(file) {}

    protected:
        int_type underflow() override;
        pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                         std::ios_base::openmode which) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

    private:
        const Trust::SignedFile& file;
        std::array<char, 64 * 1024> bytes{};
        // Content offset of bytes[0].
        std::uint64_t start = 0;
    };

    Buffer buffer;
};

}  // namespace Velmora::UpdateManager
