/*
 * Turns a status into its log text by using the enumeration's number as an index into a fixed
 * table, so the order of the texts must follow the enumerators.
 */
#include "updatemanager/src/ProductStatus.h"

#include <array>

namespace Velmora::UpdateManager {

std::string StatusText(ProductStatus status) {
    static const std::array<const char*, 16> texts = {
        "unknown",
        "up-to-date",
        "update needed",
        "waiting for other downloads",
        "download in progress",
        "download paused",
        "download interrupted",
        "download error",
        "installer available",
        "installer start",
        "install in progress",
        "install complete",
        "uninstaller start",
        "uninstall in progress",
        "uninstall complete",
        "error",
    };
    // The signed index is checked on both sides before the lookup: 15 gives "error", while 16 or
    // -1 gives the fallback text.
    const auto index = static_cast<std::int32_t>(status);
    if (index < 0 || index >= static_cast<std::int32_t>(texts.size())) {
        return "<error state unknown>";
    }
    return texts[index];
}

}  // namespace Velmora::UpdateManager
