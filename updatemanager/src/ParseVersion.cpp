#include "updatemanager/src/ParseVersion.h"

#include <optional>
#include <vector>

namespace Velmora::UpdateManager {

namespace {

constexpr std::size_t packedParts = 4;
constexpr std::uint64_t largestPart = 65535;

std::vector<std::string> SplitAtDots(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t dot = text.find('.'); dot != std::string::npos; dot = text.find('.', start)) {
        pieces.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::optional<std::uint64_t> ParsePart(const std::string& piece) {
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > largestPart) return std::nullopt;
    }
    return value;
}

}  // namespace

bool IsCanonicalVersion(const std::string& text) {
    // Four parts of five digits and their dots; anything longer is no such version.
    constexpr std::size_t longest = 4 * 5 + 3;
    if (text.size() > longest) return false;
    const std::vector<std::string> pieces = SplitAtDots(text);
    if (pieces.size() < 2 || pieces.size() > packedParts) return false;
    for (const std::string& piece : pieces) {
        if (!ParsePart(piece) || (piece.size() > 1 && piece[0] == '0')) return false;
    }
    return true;
}

std::uint64_t ParseVersion(const std::string& text) {
    const std::vector<std::string> pieces = SplitAtDots(text);
    if (pieces.size() < 2) return 0;
    std::uint64_t version = 0;
    for (std::size_t i = 0; i < packedParts; ++i) {
        std::uint64_t part = 0;
        if (i < pieces.size()) {
            const std::optional<std::uint64_t> parsed = ParsePart(pieces[i]);
            if (!parsed) return 0;
            part = *parsed;
        }
        version = (version << 16) | part;
    }
    return version;
}

}  // namespace Velmora::UpdateManager
