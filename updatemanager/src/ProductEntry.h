#pragma once

#include <memory>

#include "updatemanager/src/ProductDescription.h"
#include "updatemanager/src/download/BackgroundDownloader.h"
#include "updatemanager/src/install/Installer.h"

namespace Velmora::UpdateManager {

// One row of the engine's product table. The installer record stays here while the install
// thread borrows it, so an entry is never removed.
struct ProductEntry {
    ProductDescription description;
    Installer installer;
    // From the hand-over to the install thread until the record is taken back: meanwhile the
    // engine leaves the record alone, whatever its status says.
    bool withInstallThread = false;
    // One downloader per product for the entry's whole life.
    std::shared_ptr<BackgroundDownloader> downloader = std::make_shared<BackgroundDownloader>();
};

}  // namespace Velmora::UpdateManager
