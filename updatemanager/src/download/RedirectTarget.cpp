#include "updatemanager/src/download/RedirectTarget.h"

#include <Poco/String.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace Velmora::UpdateManager {

namespace {

// The pieces of an absolute URL: "scheme:" "//authority" "/path" "?query".
struct UrlParts {
    std::string scheme;
    std::string authority;
    std::string path;
    std::string query;
};

UrlParts Split(const std::string& url) {
    UrlParts parts;
    const std::size_t colon = url.find(':');
    parts.scheme = ::Poco::toLower(url.substr(0, colon));
    std::size_t next = colon + 1;
    if (url.compare(next, 2, "//") == 0) {
        const std::size_t end = std::min(url.find_first_of("/?#", next + 2), url.size());
        parts.authority = url.substr(next, end - next);
        next = end;
    }
    const std::size_t pathEnd = std::min(url.find_first_of("?#", next), url.size());
    parts.path = url.substr(next, pathEnd - next);
    if (pathEnd < url.size() && url[pathEnd] == '?') {
        const std::size_t queryEnd = std::min(url.find('#', pathEnd), url.size());
        parts.query = url.substr(pathEnd, queryEnd - pathEnd);
    }
    return parts;
}

// A scheme is letters, digits, "+", "-" and "." after a first letter, ended by ":" before any
// "/", "?" or "#".
std::optional<std::string> SchemeOf(const std::string& reference) {
    const std::size_t colon = reference.find(':');
    if (colon == std::string::npos || colon == 0 || reference.find_first_of("/?#") < colon ||
        !std::isalpha(static_cast<unsigned char>(reference[0]))) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = reference[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return ::Poco::toLower(reference.substr(0, colon));
}

// "/a/b/../c/./d" gives "/a/c/d"; climbing above the root stays at the root. Empty segments
// ("//") are kept.
std::string RemoveDotSegments(const std::string& path) {
    std::vector<std::string> kept;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
            if (last) kept.emplace_back();
        } else if (segment == ".") {
            if (last) kept.emplace_back();
        } else {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& segment : kept) result += "/" + segment;
    return result.empty() ? "/" : result;
}

}  // namespace

std::optional<std::string> ResolveRedirectTarget(const std::string& base,
                                                 const std::string& location) {
    const bool unfit =
        location.empty() || std::any_of(location.begin(), location.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7F;
        });
    if (unfit) return std::nullopt;
    const std::string reference = location.substr(0, location.find('#'));
    const UrlParts from = Split(base);
    UrlParts to;
    if (const std::optional<std::string> scheme = SchemeOf(reference)) {
        if (*scheme != "http" && *scheme != "https") return std::nullopt;
        to = Split(reference);
        to.scheme = *scheme;
    } else if (reference.compare(0, 2, "//") == 0) {
        to = Split(from.scheme + ":" + reference);
    } else {
        to = from;
        if (reference.empty()) {
            // Only a fragment: the URL asked for.
        } else if (reference[0] == '?') {
            to.query = reference;
        } else {
            const UrlParts named = Split("x:" + reference);
            to.query = named.query;
            // A relative path replaces the last segment of the path asked for.
            std::string folder = from.path.substr(0, from.path.rfind('/') + 1);
            if (folder.empty()) folder = "/";
            to.path = named.path[0] == '/' ? named.path : folder + named.path;
        }
    }
    if (to.authority.size() <= 2) return std::nullopt;
    return to.scheme + ":" + to.authority + RemoveDotSegments(to.path) + to.query;
}

}  // namespace Velmora::UpdateManager
