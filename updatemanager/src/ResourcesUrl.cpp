/*
 * Builds the address of a resources request from its parts, encoding the type and the ids but
 * adding the server address, platform and version as given.
 */
#include "updatemanager/src/ResourcesUrl.h"

#include <Poco/URI.h>

#include "updatemanager/src/StlUtils.h"

namespace Velmora::UpdateManager {

namespace {

std::string PathText(const std::string& text) {
    std::string encoded;
    ::Poco::URI::encode(text, "/?#;", encoded);
    return encoded;
}

}  // namespace

std::string BuildResourcesUrl(const std::string& serverAddress, const std::string& type,
                              const std::vector<std::string>& ids, const std::string& platformName,
                              const std::string& version) {
    std::vector<std::string> encodedIds;
    // Encoding comes before the join, so the ids "a;b" and "c" give "a%3Bb;c", where only the bare
    // ";" separates.
    for (const std::string& id : ids) encodedIds.push_back(PathText(id));
    return serverAddress + "/api/resources/" + PathText(type) + "/" +
           stlutils::join(encodedIds, ";") + "/" + platformName + "/" + version;
}

}  // namespace Velmora::UpdateManager
