#include "updatemanager/src/download/UrlForLog.h"

namespace Velmora::UpdateManager {

std::string UrlForLog(const std::string& url) {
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

}  // namespace Velmora::UpdateManager
