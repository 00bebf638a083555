#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Velmora::ResourcesServer {

// The part of a file that a Range header asks for.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

// What a Range header means for a file of this size.
struct RangeRequest {
    enum class Kind { WholeFile, Partial, Unsatisfiable };
    Kind kind = Kind::WholeFile;
    ByteRange range;  // for Partial
};

// Understands "bytes=N-" and "bytes=N-M", the forms a resuming download sends; a header it does
// not understand is ignored and the whole file served, as the HTTP rules allow.
RangeRequest InterpretRange(const std::string& header, std::uint64_t fileSize);

}  // namespace Velmora::ResourcesServer
