#pragma once

#include <string>
#include <vector>

namespace Velmora::UpdateManager {

// serverAddress + "/api/resources/" + type + "/" + ids joined by ";" + "/" + platformName + "/"
// + version. The type and every id are percent-encoded as path text, so that an id holding
// "?", "#" or ";" stays one id instead of starting a query, a fragment or another id.
std::string BuildResourcesUrl(const std::string& serverAddress, const std::string& type,
                              const std::vector<std::string>& ids, const std::string& platformName,
                              const std::string& version);

}  // namespace Velmora::UpdateManager
