#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "updatemanager/src/ProductKey.h"

namespace Velmora::UpdateManager {

// What is known about a product on this computer, as the scanner or the engine's caller found
// it.
struct ScannedProduct {
    ScannedProduct() = default;
    // The other fields keep their defaults: no uninstallers, resources asked for.
    ScannedProduct(const ProductKey& key, const std::string& name, const std::string& version,
                   const std::string& extractFolder);

    // Finds the first uninstaller candidate that exists on disk, provided the installed version
    // is not below uninstallerMinVersion.
    void RefreshUninstaller();

    std::string id;
    std::string type;
    std::string name;
    // The installed version, or "not_installed", or "unknown".
    std::string version;
    std::vector<std::string> uninstallers;
    bool uninstallerFound = false;
    // Empty when any installed version may use the uninstaller.
    std::string uninstallerMinVersion;
    std::int32_t uninstallerIndex = 0;
    // Where archive installers are unpacked unless told otherwise.
    std::string extractFolder;
    bool getResources = true;
    // Named texts for placeholders; the engine reads some of them too.
    boost::property_tree::ptree properties;
    std::string prefsPath;
};

}  // namespace Velmora::UpdateManager
