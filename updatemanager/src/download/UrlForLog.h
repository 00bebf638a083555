#pragma once

#include <string>

namespace Velmora::UpdateManager {

// The URL (or request target) as log lines may show it: the password of its user information
// and every value of its query replaced by "***", since signed links carry their secret there.
// "https://user:secret@host/x?a=1&b=2" gives "https://user:***@host/x?a=***&b=***".
std::string UrlForLog(const std::string& url);

}  // namespace Velmora::UpdateManager
