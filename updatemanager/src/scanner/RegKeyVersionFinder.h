#pragma once

#include <string>

#include "updatemanager/src/scanner/VersionFinder.h"

namespace Velmora::UpdateManager {

// The version resource of a file in the folder that a registry string value names.
class RegKeyVersionFinder : public VersionFinder {
public:
    // key is the key path with its root name and the value name last, such as
    // HKEY_LOCAL_MACHINE\SOFTWARE\Vendor\Product\InstallDir; it is split at its last "\" or
    // "/" (a key without either is taken whole for both). The file looked at is the folder,
    // then subFolder (may be empty), then fileName. All texts are UTF-8.
    RegKeyVersionFinder(const std::string& key, const std::string& fileName,
                        const std::string& subFolder);

    // The value is read from the 64-bit registry view, else from the default one. A key path
    // under another root than HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT is
    // logged as an error on "external". An empty value names no folder and finds nothing.
    bool FindVersion(std::string& version, bool& targetExists) const override;

private:
    std::string keyPath;
    std::string valueName;
    std::string fileName;
    std::string subFolder;
};

}  // namespace Velmora::UpdateManager
