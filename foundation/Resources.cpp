/*
 * Finds the machine-wide data folder and the program's own name once, in the constructor, and logs
 * what it finds. The getters hand out copies of the stored texts; nothing changes the fields after
 * construction, so they take no lock.
 */
#include "foundation/Resources.h"

#include <sstream>

#include "foundation/CLog.h"
#include "foundation/ModuleInfo.h"
#include "foundation/PathText.h"
#include "foundation/SystemFolders.h"

namespace Velmora {

namespace {

// The constructor uses these strings, which are built during static initialisation, so a static
// initialiser in another file must not ask for Resources.
const std::string channel = "description";

// The older edition of the program had another file name; it reports the current name.
const std::string olderEditionName = "VelmoraAutoUpdate";
const std::string currentEditionName = "updater";

void Log(int level, const std::string& message) { CLog::Instance()->Log(level, message, channel); }

}  // namespace

Resources::Resources() {
    const bool found = GetSystemFolder(ProgramData, programDataPath);
    Log(1, "[CONF] ProgramData Path : " + programDataPath);
    if (!found) Log(4, "[CONF] ProgramData not found - Path : " + programDataPath);
    programDataPath = RemoveTrailingSeparators(programDataPath);

    const std::string module = GetDyLibFullPath();
    Log(2, "[CONF] GetDyLibFullPath filename:" + module);
    if (!module.empty()) {
        productName = RemoveExtension(GetFileName(module));
        if (productName == olderEditionName) productName = currentEditionName;
        Log(2, "[CONF] productname:" + productName);
    } else {
        Log(2, "[CONF] DyLibFullPath not found - Path : " + module);
    }
}

std::string Resources::GetProgramDataPath() const { return programDataPath; }

std::string Resources::GetProductName() const { return productName; }

std::string Resources::GetResourcesFolder() const {
    if (resourcesFolder.empty()) Log(4, "Resources Folder not yet defined");
    return resourcesFolder;
}

}  // namespace Velmora
