#pragma once

#include <cstdint>
#include <string>

namespace Velmora::UpdateManager {

// Where a product (or one of its components) stands between its description and an installed
// new version.
enum class ProductStatus : std::int32_t {
    Unknown = 0,
    UpToDate = 1,
    UpdateNeeded = 2,
    WaitingForOtherDownloads = 3,
    DownloadInProgress = 4,
    DownloadPaused = 5,
    DownloadInterrupted = 6,
    DownloadError = 7,
    InstallerAvailable = 8,
    InstallerStart = 9,
    InstallInProgress = 10,
    InstallComplete = 11,
    UninstallerStart = 12,
    UninstallInProgress = 13,
    UninstallComplete = 14,
    Error = 15,
};

// The status as log lines show it; "<error state unknown>" for a value outside the enumeration.
std::string StatusText(ProductStatus status);

}  // namespace Velmora::UpdateManager
