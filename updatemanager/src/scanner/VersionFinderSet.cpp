/*
 * Asks a list of finders in turn and stops at the first that reads a version, noting on the way
 * whether a target existed, which decides the fallback text.
 */
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include <sstream>

#include "foundation/CLog.h"

namespace Velmora::UpdateManager {

// finder must not be null, as FindVersion calls through the stored pointers without a test.
void VersionFinderSet::Add(std::unique_ptr<VersionFinder> finder) {
    finders.push_back(std::move(finder));
}

std::size_t VersionFinderSet::Count() const { return finders.size(); }

bool VersionFinderSet::FindVersion(std::string& version, bool& targetExists) const {
    targetExists = false;
    version = unknownVersion;
    for (const std::unique_ptr<VersionFinder>& finder : finders) {
        // Each finder gets its own flag; a later one that finds nothing could otherwise erase an
        // earlier true.
        bool exists = false;
        const bool found = finder->FindVersion(version, exists);
        targetExists = targetExists || exists;
        if (found) return true;
    }
    if (!targetExists) version = notInstalledVersion;
    CLog* log = CLog::Instance();
    if (log->IsEnabled(0, "update_manager")) {
        std::ostringstream message;
        message << "VersionFinderSet: Didn't find any version number.";
        log->Write(0, message, "update_manager");
    }
    return false;
}

}  // namespace Velmora::UpdateManager
