/*
 * Reads a file's version through GetFileVersionString and reports separately whether the file
 * exists, so a caller can tell a missing target from one without a readable version.
 */
#include "updatemanager/src/scanner/FileVersionFinder.h"

#include <sstream>
#include <system_error>

#include "foundation/CLog.h"
#include "foundation/ModuleInfo.h"
#include "platform/text/utf8_path.h"

namespace Velmora::UpdateManager {

FileVersionFinder::FileVersionFinder(const std::filesystem::path& path) : path(path) {}

bool FileVersionFinder::FindVersion(std::string& version, bool& targetExists) const {
    // A path that cannot even be looked at counts as missing.
    std::error_code error;
    // The overload with an error code returns false instead of throwing when the lookup fails.
    targetExists = std::filesystem::exists(path, error);
    // When the file exists but yields no version, targetExists stays true although the result is
    // false.
    if (!targetExists || !GetFileVersionString(Platform::PathToUtf8(path), version)) return false;
    CLog* log = CLog::Instance();
    if (log->IsEnabled(0, "update_manager")) {
        std::ostringstream message;
        message << "FileVersion: Found version " << version << " for item "
                << Platform::PathToUtf8(path);
        log->Write(0, message, "update_manager");
    }
    return true;
}

}  // namespace Velmora::UpdateManager
