/*
 * Fills a product's local record and looks for its uninstaller on disk, leaving the outcome in
 * uninstallerFound and uninstallerIndex.
 */
#include "updatemanager/src/ScannedProduct.h"

#include <filesystem>
#include <system_error>

#include "platform/text/utf8_path.h"
#include "updatemanager/src/ParseVersion.h"

namespace Velmora::UpdateManager {

ScannedProduct::ScannedProduct(const ProductKey& key, const std::string& name,
                               const std::string& version, const std::string& extractFolder)
    : id(key.id), type(key.type), name(name), version(version), extractFolder(extractFolder) {}

void ScannedProduct::RefreshUninstaller() {
    // Both results are cleared first, so an early return keeps nothing from a previous call; index
    // 0 names a candidate only while uninstallerFound is true.
    uninstallerIndex = 0;
    uninstallerFound = false;
    if (uninstallers.empty()) return;
    // An empty minimum skips the comparison, and an installed version equal to the minimum passes.
    if (!uninstallerMinVersion.empty() &&
        ParseVersion(version) < ParseVersion(uninstallerMinVersion)) {
        return;
    }
    for (std::size_t i = 0; i < uninstallers.size(); ++i) {
        // A candidate that cannot even be looked at counts as missing.
        std::error_code error;
        if (std::filesystem::exists(Platform::PathFromUtf8(uninstallers[i]), error)) {
            uninstallerFound = true;
            uninstallerIndex = static_cast<std::int32_t>(i);
            return;
        }
    }
}

}  // namespace Velmora::UpdateManager
