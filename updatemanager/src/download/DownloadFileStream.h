#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <vector>

#include "platform/files/writable_file.h"

namespace Velmora::UpdateManager {

// Writes a download into its file from a position on, through a large buffer, so that a fast
// transfer makes one system call per buffer full rather than one per chunk; what a crash leaves
// on disk is still a prefix of the file. tellp gives the position in the file. The first write
// that fails is kept with the system's reason: the stream is bad from then on and writes nothing
// more. Bytes still in the buffer reach the file only through Flush. The file and the buffer must
// outlive the stream.
class DownloadFileStream : public std::ostream {
public:
    DownloadFileStream(Platform::WritableFile& file, std::uint64_t position,
                       std::vector<char>& buffer);

    // Writes what the buffer holds. False, the stream bad, when this or an earlier write failed.
    bool Flush();
    // Why the first failed write failed; nothing while none has.
    const std::optional<Platform::SystemError>& failure() const { return buffer.failure; }

private:
    class Buffer : public std::streambuf {
    public:
        Buffer(Platform::WritableFile& file, std::uint64_t position, std::vector<char>& bytes);
        bool WriteOut();

        std::optional<Platform::SystemError> failure;

    protected:
        int_type overflow(int_type byte) override;
        pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                         std::ios_base::openmode which) override;

    private:
        Platform::WritableFile& file;
        // Where the buffer's first byte goes in the file.
        std::uint64_t start;
    };

    Buffer buffer;
};

}  // namespace Velmora::UpdateManager
