#include <algorithm>
#include <system_error>

#include "platform/system/system_error.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/InstalledVersions.h"
#include "updatemanager/src/UpdateManager.h"
#include "updatemanager/src/UpdateManagerLog.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/download/PartialDownload.h"
#include "updatemanager/src/install/ConfirmFile.h"
#include "updatemanager/src/install/InstallThread.h"

namespace Velmora::UpdateManager {

namespace {

bool CallsForDownload(ProductStatus status) {
    switch (status) {
        case ProductStatus::UpdateNeeded:
        case ProductStatus::WaitingForOtherDownloads:
        case ProductStatus::DownloadPaused:
        case ProductStatus::DownloadInterrupted:
        case ProductStatus::DownloadError:
            return true;
        default:
            return false;
    }
}

// Creates a missing download folder, one level only, when its parent is there.
bool PrepareDownloadFolder(const std::filesystem::path& folder) {
    std::error_code error;
    // Confirm files and partial-download records whose writers were killed leave temporaries.
    if (!folder.empty() && std::filesystem::is_directory(folder, error)) {
        SweepKilledConfirmWrites(folder);
        SweepKilledPartialRecordWrites(folder);
    }
    if (folder.empty() || std::filesystem::exists(folder, error) ||
        !std::filesystem::is_directory(folder.parent_path(), error)) {
        return true;
    }
    try {
        std::filesystem::create_directory(folder);
        return true;
    } catch (const std::filesystem::filesystem_error& creationError) {
        UpdateManagerLog(4, "Can't create download dir '" + QuotedPath(folder) +
                                "': " + Platform::ErrorText(creationError.code()));
        return false;
    }
}

// A download path that names a folder (a URL ending in "/" gives the Downloads folder itself)
// is never removed.
bool RemoveFile(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return false;
    std::filesystem::remove(path, error);
    return !error;
}

// Whether an earlier run left part of this very file (PartialDownloadRecord): a forced download
// then goes on from it instead of throwing it away.
bool LeftResumable(const Installer& installer, const ProductDescription& description) {
    if (installer.IsComponentUpdate() || installer.downloadedSize <= 0) return false;
    DownloadItem item;
    item.url = installer.downloadUrl;
    item.expectedSize = static_cast<std::int64_t>(description.downloadSize);
    item.sha256 = description.downloadSha256;
    item.checksum = description.downloadChecksum;
    const std::optional<PartialDownloadRecord> record = ReadPartialRecord(installer.installerPath);
    return record && record->Describes(item);
}

}  // namespace

bool UpdateManager::LaunchDownload(const ProductKey& key, std::int32_t flags) {
    const auto found = productTable.find(key);
    if (found == productTable.end()) {
        UpdateManagerLog(4,
                         "Could not find product info for " + key.id + " while launching download");
        return false;
    }
    ProductEntry& entry = found->second;
    const ProductDescription& description = entry.description;
    Installer& installer = entry.installer;
    const auto refuse = [&] {
        UpdateManagerLog(3, " Attempt to launch download for " + description.name + " (" +
                                key.type + "/" + key.id + ") but status is " +
                                StatusText(installer.status));
        return false;
    };
    // Not even a forced download may rewrite the record or delete its file meanwhile.
    if (entry.withInstallThread) return refuse();

    // The refresh turns a failed download into a paused one; the failed file must not be
    // resumed, so the failure is noted first.
    const bool failedBefore = installer.status == ProductStatus::DownloadError;
    installer.RefreshStatus(description.version, description.latestVersion);
    const bool force = (flags & ForceDownload) != 0;
    if (failedBefore || (force && !LeftResumable(installer, description))) {
        CancelDownload(key);
    } else if (force) {
        UpdateManagerLog(1, " Resume the download of " + description.name + " left at " +
                                std::to_string(installer.downloadedSize) + " bytes");
    }
    if (!force && !CallsForDownload(installer.status)) return refuse();
    if (!PrepareDownloadFolder(installer.installerPath.parent_path())) return false;

    UpdateManagerLog(
        1, " Launch download for " + description.name + " (" + key.type + "/" + key.id + ")");
    installer.KeepMode();
    StartDownload(entry);
    installer.status = ProductStatus::DownloadInProgress;
    return true;
}

void UpdateManager::StartDownload(ProductEntry& entry) {
    const ProductDescription& description = entry.description;
    Installer& installer = entry.installer;
    if (!installer.IsComponentUpdate()) {
        DownloadItem item;
        item.url = installer.downloadUrl;
        item.destination = Platform::PathToUtf8(installer.installerPath);
        item.checksum = description.downloadChecksum;
        item.sha256 = description.downloadSha256;
        item.expectedSize = static_cast<std::int64_t>(description.downloadSize);
        item.downloadedSize = installer.downloadedSize;
        entry.downloader->Download(item, true);
        return;
    }
    RebuildComponents(entry);
    // The bytes on disk belong to the components in list order.
    std::int64_t remaining = installer.downloadedSize;
    std::vector<DownloadItem> items;
    for (const InstallerComponent& record : installer.components) {
        const auto component =
            std::find_if(description.components.begin(), description.components.end(),
                         [&](const Component& c) { return c.permalink == record.url; });
        if (component == description.components.end() || record.state == ProductStatus::UpToDate) {
            continue;
        }
        DownloadItem item;
        item.url = record.url;
        item.destination = Platform::PathToUtf8(record.filePath);
        item.checksum = component->checksum;
        item.sha256 = component->sha256;
        item.expectedSize = static_cast<std::int64_t>(component->size);
        item.downloadedSize = std::min(item.expectedSize, remaining);
        item.hash = component->hash;
        items.push_back(item);
        remaining = std::max<std::int64_t>(remaining - item.expectedSize, 0);
    }
    entry.downloader->StartDownloads(items);
}

bool UpdateManager::StopDownload(const ProductKey& key) {
    const auto found = productTable.find(key);
    if (found == productTable.end()) {
        UpdateManagerLog(4,
                         "Could not find product info for " + key.id + " while stopping download");
        return false;
    }
    ProductEntry& entry = found->second;
    UpdateManagerLog(1, "Stop download for " + entry.description.name + " (" + key.id + ")");
    if (entry.installer.status == ProductStatus::DownloadInterrupted) {
        entry.installer.status = ProductStatus::DownloadPaused;
    }
    entry.downloader->Stop();
    return true;
}

bool UpdateManager::CancelDownload(const ProductKey& key) {
    if (!StopDownload(key)) return false;
    ProductEntry& entry = productTable.at(key);
    if (entry.withInstallThread) {
        UpdateManagerLog(3, "Could not cancel download for " + key.id +
                                ": its installation is not taken back yet");
        return false;
    }
    if (!DeleteDownloadedFiles(entry)) return false;
    entry.installer.RefreshStatus(entry.description.version, entry.description.latestVersion);
    return true;
}

bool UpdateManager::DeleteDownloadedFiles(ProductEntry& entry) {
    Installer& installer = entry.installer;
    for (const InstallerComponent& component : installer.components) {
        // A file that stays keeps its confirm file, so the two still agree.
        if (RemoveFile(component.filePath)) {
            RemoveFile(ConfirmPathOf(component.filePath));
            RemovePartialRecord(component.filePath);
        }
    }
    RemoveFile(installer.installerPath);
    RemoveFile(installer.GetConfirmPath());
    RemovePartialRecord(installer.installerPath);
    // The next download decides afresh how the update goes.
    installer.mode = Installer::Mode::Undecided;
    return true;
}

bool UpdateManager::LaunchInstaller(const ProductKey& key, bool silent,
                                    const std::string& extraArguments,
                                    const std::string& extractFolder) {
    const auto found = productTable.find(key);
    if (found == productTable.end()) {
        UpdateManagerLog(3,
                         "Could not find product info for " + key.id + " while launching install");
        return false;
    }
    ProductEntry& entry = found->second;
    Installer& installer = entry.installer;
    if (entry.withInstallThread || installer.status != ProductStatus::InstallerAvailable) {
        UpdateManagerLog(3, "Attempt to launch installer for " + entry.description.name + " (" +
                                key.id + ") but installer is not available.");
        return false;
    }
    UpdateManagerLog(1, "Launch installer for " + entry.description.name + " (" + key.id + ")");
    // The files on disk were found in the mode of the present silent flag.
    installer.KeepMode();
    installer.silent = silent;
    installer.extraArguments = extraArguments;
    installer.extractFolder =
        extractFolder.empty() ? entry.description.extractFolder : extractFolder;
    installer.status = ProductStatus::InstallerStart;
    return true;
}

void UpdateManager::ProcessInstallResults() {
    Installer* record = nullptr;
    while (InstallThread::Instance()->PopCompleted(record) && record != nullptr) {
        const ProductStatus finished = record->status;
        // A failed uninstaller leaves its record in "uninstall in progress": still an
        // uninstallation, judged as one, not reported as an installation.
        const bool uninstall = finished == ProductStatus::UninstallComplete ||
                               finished == ProductStatus::UninstallInProgress;
        // The run's own outcome decides. A rescan cannot: a caller that states the installed
        // version (the updater states "0.0") sees no new version after a good installation.
        const bool success = finished == (uninstall ? ProductStatus::UninstallComplete
                                                    : ProductStatus::InstallComplete);
        const ProductKey key{record->productId, record->productType};
        const auto found = productTable.find(key);
        if (found == productTable.end()) {
            UpdateManagerLog(4, " Could not find product information for " + key.id +
                                    " to process completed installer");
            return;
        }
        ProductEntry& entry = found->second;
        entry.withInstallThread = false;
        UpdateManagerLog(
            1, (uninstall ? "Uninstallation of" : "Installation of ") + entry.description.name +
                   QuotedPath(uninstall ? record->uninstallerPath : record->installerPath) +
                   " complete with status " + StatusText(finished));
        // The release the run's signature names, before the rescan refreshes the record: kept so
        // that no later answer can take the product back below it. Components are signed for
        // their own kind and hash, which name no version of the product.
        const std::optional<Trust::ReleaseBinding>& verified = record->verifiedRelease;
        if (success && !uninstall && verified && verified->product == key.id) {
            RecordInstalledVersion(key.id, verified->version);
        }
        FireProductChanged(key);
        RefreshProduct(key);
        EventSource<InstallFinishedEvent>::Fire(
            InstallFinishedEvent{key.id, key.type, success, uninstall});
        UpdateManagerLog(2, "Install of product '" + key.type + "/" + key.id + "' " +
                                (success ? "succeeded" : "failed or was cancelled"));
    }
}

}  // namespace Velmora::UpdateManager
