/*
 * Moves product records through download, install and uninstall one tick at a time, and fits them
 * to the current product descriptions. UpdateInstallers sets links, paths and component lists;
 * UpdateProductStates is the tick, which polls running downloads through FollowDownload and pushes
 * started installs and uninstalls to the install thread. A finished download passes through
 * WriteConfirmFiles before its record becomes InstallerAvailable. Both walks work on productTable,
 * where withInstallThread marks a record the install thread holds until ProcessInstallResults
 * takes it back.
 */
#include <boost/property_tree/exceptions.hpp>

#include "platform/text/utf8_path.h"
#include "updatemanager/src/UpdateManager.h"
#include "updatemanager/src/UpdateManagerLog.h"
#include "updatemanager/src/install/ConfirmFile.h"
#include "updatemanager/src/install/FaultPoints.h"
#include "updatemanager/src/install/InstallThread.h"

namespace Velmora::UpdateManager {

namespace {

// A download that runs or waits to be resumed, and an installation, keep the file they began
// with even when the server names a newer one meanwhile.
bool KeepsItsFile(ProductStatus status) {
    // InstallerAvailable is left out on purpose of the rule: a finished download that nobody has
    // launched gives way to a newer link at the next UpdateInstallers.
    switch (status) {
        case ProductStatus::DownloadInProgress:
        case ProductStatus::DownloadPaused:
        case ProductStatus::DownloadInterrupted:
        case ProductStatus::InstallerStart:
        case ProductStatus::InstallInProgress:
            return true;
        default:
            return false;
    }
}

// Relies on Error having the highest value of the enumeration; a status placed after it would be
// skipped by the tick.
bool IsKnown(ProductStatus status) {
    const auto value = static_cast<std::int32_t>(status);
    return value >= 0 && value <= static_cast<std::int32_t>(ProductStatus::Error);
}

// An index outside the list falls back to the first candidate: with two candidates, both -1 and 2
// give candidates[0]. An empty list gives an empty path.
std::filesystem::path ChosenUninstaller(const ProductDescription& description) {
    const std::vector<std::string>& candidates = description.uninstallers;
    if (candidates.empty()) return {};
    const std::int32_t index = description.uninstallerIndex;
    const bool inRange = index >= 0 && index < static_cast<std::int32_t>(candidates.size());
    return Platform::PathFromUtf8(candidates[inRange ? index : 0]);
}

// The downloader's text lists may be shorter than its queue; a missing entry reads as empty text
// instead of running past the end.
std::string TextAt(const std::vector<std::string>& texts, std::size_t index) {
    return index < texts.size() ? texts[index] : std::string();
}

}  // namespace

void UpdateManager::UpdateInstallers(ProductTable::iterator first, ProductTable::iterator last) {
    for (auto position = first; position != last; ++position) {
        const ProductKey& key = position->first;
        ProductEntry& entry = position->second;
        const ProductDescription& description = entry.description;
        Installer& installer = entry.installer;
        // The worker reads the record's files and components while it has it.
        if (entry.withInstallThread) continue;
        const std::filesystem::path path = GetDownloadPath(description.permalink);
        if (installer.configured) {
            RebuildComponents(entry);
            if ((description.permalink != installer.downloadUrl ||
                 path != installer.installerPath) &&
                !KeepsItsFile(installer.status)) {
                // Link and path change together, since FollowDownload later compares downloadUrl
                // with the description's permalink to notice a newer release. The mode was settled
                // for the old file, so it is reset before the refresh.
                installer.downloadUrl = description.permalink;
                installer.installerPath = path;
                installer.mode = Installer::Mode::Undecided;
            }
            installer.RefreshStatus(description.version, description.latestVersion);
        } else {
            installer.Configure(key.id, key.type, description.permalink, path,
                                ChosenUninstaller(description), ProductStatus::Unknown,
                                description.version, description.latestVersion);
            installer.silent = false;
            RebuildComponents(entry);
            FireProductChanged(key);
        }
    }
    DumpProducts();
    EventSource<ProductListChangedEvent>::Fire(ProductListChangedEvent{});
}

// Each record's status is sampled first and compared after the switch, so one report at the end
// covers the different ways a branch can change it.
void UpdateManager::UpdateProductStates() {
    for (auto& [key, entry] : productTable) {
        Installer& installer = entry.installer;
        const ProductDescription& description = entry.description;
        const ProductStatus old = installer.status;
        // The install thread may change a record it holds at any moment: such a change is not a
        // switch this tick made, and the engine reports it when it takes the record back.
        const bool held = entry.withInstallThread;
        entry.description.RefreshUninstaller();
        if (!IsKnown(old)) continue;

        bool report = true;
        switch (old) {
            case ProductStatus::WaitingForOtherDownloads:
                report = false;
                break;
            case ProductStatus::DownloadInProgress:
                report = FollowDownload(key, entry);
                break;
            case ProductStatus::DownloadPaused:
            case ProductStatus::DownloadInterrupted:
            case ProductStatus::InstallerAvailable:
                // Files may have appeared or vanished on disk since the last tick.
                installer.RefreshStatus(description.version, description.latestVersion);
                break;
            case ProductStatus::InstallerStart:
                // Set before the push: once the worker has the record it may write the status
                // itself, and a later assignment here could overwrite its result.
                installer.status = ProductStatus::InstallInProgress;
                entry.withInstallThread = InstallThread::Instance()->Push(&installer);
                // A refused push leaves no worker to finish the installation, so the status is
                // worked out again instead of being left at InstallInProgress.
                if (!entry.withInstallThread) {
                    installer.RefreshStatus(description.version, description.latestVersion);
                }
                break;
            case ProductStatus::InstallComplete:
            case ProductStatus::UninstallComplete:
                // This branch leaves the status as it is, so the comparison below would announce
                // nothing; the event is fired directly, on every tick that finds the record in
                // this state.
                FireProductChanged(key);
                break;
            case ProductStatus::UninstallerStart:
                installer.status = ProductStatus::UninstallInProgress;
                entry.withInstallThread = InstallThread::Instance()->Push(&installer);
                break;
            default:
                break;
        }
        const ProductStatus now = installer.status;
        // Since held was read before the switch, the tick that hands a record over can still
        // report that change.
        if (report && !held && now != old) {
            UpdateManagerLog(1, "State for product " + key.id + " (" + key.type + ") switch from " +
                                    StatusText(old) + " to " + StatusText(now));
            FireProductChanged(key);
        }
    }
}

// The result says whether the caller may report a switch, not whether the download went well: a
// failed download also returns true.
bool UpdateManager::FollowDownload(const ProductKey& key, ProductEntry& entry) {
    if (!entry.downloader) return false;
    const BackgroundDownloader& downloader = *entry.downloader;
    Installer& installer = entry.installer;
    switch (downloader.GetState()) {
        case Idle:
            return true;
        case Running:
            FireDownloadProgress(key, downloader.GetProgress(), false, false);
            return true;
        case Interrupted:
            FireDownloadProgress(key, downloader.GetProgress(), false, true);
            installer.status = ProductStatus::DownloadInterrupted;
            return true;
        case Paused:
            FireDownloadProgress(key, downloader.GetProgress(), false, false);
            installer.status = ProductStatus::DownloadPaused;
            return true;
        case Completed:
            PassFaultPoint(FaultPoint::downloadComplete);
            // LaunchInstaller accepts only InstallerAvailable, so writing the confirm files first
            // keeps an unconfirmed download from being installed.
            if (!WriteConfirmFiles(entry)) {
                // Without its confirm file the download would never count as complete.
                installer.status = ProductStatus::DownloadError;
                return true;
            }
            PassFaultPoint(FaultPoint::confirmWritten);
            // Set ahead of the final progress event, so a listener that looks at the record then
            // already finds it installable.
            installer.status = ProductStatus::InstallerAvailable;
            FireDownloadProgress(key, 100.0, true, false);
            // The server published a newer release while this one was downloading.
            if (entry.description.permalink != installer.downloadUrl) RefreshProduct(key);
            return true;
        case Failed:
            // LaunchDownload treats this status as a reason to cancel and start over, while a
            // paused or interrupted download may continue from its bytes on disk.
            installer.status = ProductStatus::DownloadError;
            return true;
        default:
            return false;
    }
}

// Only property tree errors turn into false; other exceptions reach the caller. After a failure
// partway, components already handled keep their confirm files and their new state.
bool UpdateManager::WriteConfirmFiles(ProductEntry& entry) {
    Installer& installer = entry.installer;
    const BackgroundDownloader& downloader = *entry.downloader;
    try {
        if (!installer.IsComponentUpdate()) {
            WriteConfirmFile(installer, downloader.GetFileChecksum(), downloader.GetFileSha256(),
                             downloader.GetFileExtension(), "");
            return true;
        }
        const std::vector<DownloadItem>& queue = downloader.GetQueue();
        // Counts queue entries, not components, because StartDownload queues nothing for
        // components that are up to date. With A up to date and B and C needing updates, the queue
        // is B, C: A is passed over without counting, B takes index 0 and C index 1.
        std::size_t index = 0;
        for (InstallerComponent& component : installer.components) {
            if (component.state != ProductStatus::UpdateNeeded) continue;
            const DownloadItem item = index < queue.size() ? queue[index] : DownloadItem();
            WriteConfirmFile(installer, TextAt(downloader.GetChecksums(), index), item.sha256,
                             TextAt(downloader.GetExtensions(), index), item.destination);
            component.state = ProductStatus::InstallerAvailable;
            ++index;
        }
        return true;
    } catch (const boost::property_tree::ptree_error& error) {
        UpdateManagerLog(4, std::string("Could not write the confirm file: ") + error.what());
        return false;
    }
}

}  // namespace Velmora::UpdateManager
