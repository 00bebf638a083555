/*
 * Takes the version from a JSON file instead of a version resource, reusing the path held by the
 * base class. Unreadable content ends as a logged warning and a false result, not as an exception.
 */
#include "updatemanager/src/scanner/JsonVersionFinder.h"

#include <boost/property_tree/exceptions.hpp>
#include <sstream>
#include <system_error>

#include "foundation/CLog.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/scanner/JsonFile.h"

namespace Velmora::UpdateManager {

bool JsonVersionFinder::FindVersion(std::string& version, bool& targetExists) const {
    std::error_code error;
    targetExists = std::filesystem::exists(path, error);
    if (!targetExists) return false;
    CLog* log = CLog::Instance();
    try {
        // The tree is a temporary that lives until the end of this statement, so the text must be
        // copied out here; a reference kept for later would dangle.
        version = GetMember(ReadJsonFile(path), "version").data();
    } catch (const boost::property_tree::ptree_error& readError) {
        if (log->IsEnabled(3, "update_manager")) {
            std::ostringstream message;
            message << "Bad json syntax in file '" << Platform::GenericPathToUtf8(path)
                    << "': " << readError.what();
            log->Write(3, message, "update_manager");
        }
        return false;
    }
    if (version.empty()) return false;
    if (log->IsEnabled(0, "update_manager")) {
        std::ostringstream message;
        message << "JsonVersion: Found version " << version << " for item "
                << Platform::PathToUtf8(path);
        log->Write(0, message, "update_manager");
    }
    return true;
}

}  // namespace Velmora::UpdateManager
