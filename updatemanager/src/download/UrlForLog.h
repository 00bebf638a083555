#pragma once

#include <string>

namespace Velmora::UpdateManager {

// The URL with the password of its user information replaced by "***", for log lines:
// "https://user:secret@host/x" gives "https://user:***@host/x". Other URLs come back unchanged.
std::string UrlForLog(const std::string& url);

}  // namespace Velmora::UpdateManager
