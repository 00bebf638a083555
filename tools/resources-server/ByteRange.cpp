/*
 * Turns the text of a Range header and a file's size into one of three outcomes: the whole file,
 * one inclusive span cut to the file, or a request that starts past its end.
 */
#include "tools/resources-server/ByteRange.h"

#include <algorithm>
#include <charconv>

namespace Velmora::ResourcesServer {

RangeRequest InterpretRange(const std::string& header, std::uint64_t fileSize) {
    const std::string unit = "bytes=";
    if (header.compare(0, unit.size(), unit) != 0) return {};
    const char* const end = header.data() + header.size();
    std::uint64_t first = 0;
    const auto [dash, firstError] = std::from_chars(header.data() + unit.size(), end, first);
    if (firstError != std::errc() || dash == end || *dash != '-') return {};
    std::uint64_t last = UINT64_MAX;
    if (dash + 1 != end) {
        const auto [rest, lastError] = std::from_chars(dash + 1, end, last);
        if (lastError != std::errc() || rest != end || last < first) return {};
    }
    // With an empty file every start is too large, so the fileSize - 1 below cannot wrap. For 1000
    // bytes, "bytes=900-" gives 900 to 999.
    if (first >= fileSize) return {RangeRequest::Kind::Unsatisfiable, {}};
    return {RangeRequest::Kind::Partial, {first, std::min(last, fileSize - 1)}};
}

}  // namespace Velmora::ResourcesServer
