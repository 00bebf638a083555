#include "updatemanager/src/download/UrlForLog.h"

namespace Velmora::UpdateManager {

namespace {

std::string WithoutPassword(const std::string& url) {
    const std::size_t schemeEnd = url.find("://");
    const std::size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = url.size();
    const std::size_t at = url.rfind('@', authorityEnd - 1);
    if (at == std::string::npos || at < authorityStart || authorityEnd == authorityStart) {
        return url;
    }
    const std::size_t colon = url.find(':', authorityStart);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// "a=1&b" gives "a=***&***": a piece without "=" may itself be the secret token.
std::string MaskedQuery(const std::string& query) {
    std::string masked;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = query.find('&', start);
        const std::string piece = query.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals != std::string::npos) {
            masked += piece.substr(0, equals + 1) + "***";
        } else if (!piece.empty()) {
            masked += "***";
        }
        if (end == std::string::npos) return masked;
        masked += '&';
        start = end + 1;
    }
}

}  // namespace

std::string UrlForLog(const std::string& url) {
    const std::string shown = WithoutPassword(url);
    const std::size_t question = shown.find('?');
    if (question == std::string::npos) return shown;
    const std::size_t hash = shown.find('#', question);
    const std::string query = shown.substr(question + 1, hash - question - 1);
    const std::string fragment = hash == std::string::npos ? std::string() : shown.substr(hash);
    return shown.substr(0, question + 1) + MaskedQuery(query) + fragment;
}

}  // namespace Velmora::UpdateManager
