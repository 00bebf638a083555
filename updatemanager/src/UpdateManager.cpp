/*
 * Keeps the table of products, merges local records into it, has the resources server asked about
 * them and passes events to listeners. AddProduct and RefreshProduct both run ProcessProductInfo,
 * which groups the ids by type for the query, and only then UpdateInstallers, so that installers
 * are handled after the descriptions have been filled. OfferRefusal judges the offered version
 * held in the same table. Construction sweeps leftovers before a product can be added, and
 * destruction ends the install thread while the table still exists.
 */
#include "updatemanager/src/UpdateManager.h"

#include <sstream>
#include <stdexcept>

#include "foundation/CTiming.h"
#include "foundation/SystemFolders.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/InstalledVersions.h"
#include "updatemanager/src/ParseVersion.h"
#include "updatemanager/src/UpdateManagerLog.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/download/UrlForLog.h"
#include "updatemanager/src/install/InstallThread.h"
#include "updatemanager/src/install/MoveJournal.h"
#include "updatemanager/src/install/WorkFolder.h"

namespace Velmora::UpdateManager {

namespace {

// A version text from the server as a line may show it: quoted, cut short, and with every byte
// that is not printable ASCII (a line break above all) as "?".
std::string ShownVersion(const std::string& text) {
    constexpr std::size_t shownBytes = 32;
    std::string shown = "\"";
    // Bytes from 0x80 up fail this test whether char is signed or not. A 40-byte text shows its
    // first 32 bytes, then "... (40 bytes)".
    for (const char c : text.substr(0, shownBytes)) shown += c >= ' ' && c <= '~' ? c : '?';
    shown += "\"";
    if (text.size() > shownBytes) shown += "... (" + std::to_string(text.size()) + " bytes)";
    return shown;
}

}  // namespace

UpdateManager::UpdateManager(const std::string& scannerFilePath, const std::string& address)
    : serverAddress(address), platformName("windows") {
    if (!scannerFilePath.empty()) scanner.Load(Platform::PathFromUtf8(scannerFilePath));
    UpdateManagerLog(1, " Initialize UpdateManager");
    // What an earlier run left behind goes before anything new is downloaded or run.
    SweepAbandonedWorkFolders(FinishAbandonedMove);
    SweepKilledInstalledVersionsWrites();
    // Left empty when there is no such folder: downloads then go to bare file names.
    GetSystemFolder(Downloads, downloadsFolder);
}

UpdateManager::~UpdateManager() {
    UpdateManagerLog(1, " Terminate UpdateManager");
    // The worker may hold an installer record of the table; it must end before the table.
    InstallThread::Destroy();
}

void UpdateManager::AddProduct(const ScannedProduct& product) {
    // If the query throws, the exception leaves here with the product already in the table but
    // UpdateInstallers not run for it.
    ProcessProductInfo({product});
    const auto found = productTable.find(ProductKey{product.id, product.type});
    if (found != productTable.end()) UpdateInstallers(found, std::next(found));
}

bool UpdateManager::RefreshProduct(const ProductKey& key) {
    ScannedProduct record;
    if (scanner.HasProduct(key)) {
        record = scanner.FindProduct(key);
    } else {
        const auto found = productTable.find(key);
        if (found == productTable.end()) return false;
        // Assigning to a ScannedProduct copies just the local part of the description, so a
        // product the scanner does not list is merged again with the version already recorded.
        record = found->second.description;
    }
    ProcessProductInfo({record});
    const auto found = productTable.find(key);
    if (found != productTable.end()) UpdateInstallers(found, std::next(found));
    return true;
}

void UpdateManager::ProcessProductInfo(const std::vector<ScannedProduct>& products) {
    CTiming timing("ProcessProductInfo", 2, true);
    UpdateManagerLog(1, " Getting descriptions for all products");
    std::map<std::string, std::vector<std::string>> groups;
    for (const ScannedProduct& product : products) {
        // try_emplace keeps an existing entry with its installer and downloader, and
        // default-constructs one for a new key.
        ProductEntry& entry =
            productTable.try_emplace(ProductKey{product.id, product.type}).first->second;
        // Assigning through the base replaces the local fields alone; the server's fields, such as
        // latestVersion, stay as they were until the query changes them.
        static_cast<ScannedProduct&>(entry.description) = product;
        // A product that wants no resources is still merged above. Two "soft" ids and one of
        // another type make two groups.
        if (product.getResources) groups[product.type].push_back(product.id);
    }
    QueryResourcesServer(groups);
}

ProductEntry& UpdateManager::GetProduct(const ProductKey& key) {
    const auto found = productTable.find(key);
    if (found == productTable.end()) throw std::out_of_range("invalid map<K, T> key");
    return found->second;
}

std::string UpdateManager::OfferRefusal(const ProductKey& key,
                                        const std::filesystem::path& productExecutable) {
    const std::string& offered = GetProduct(key).description.latestVersion;
    // The form is checked first, so RollbackRefusal is given only versions that passed
    // IsCanonicalVersion.
    if (!IsCanonicalVersion(offered)) {
        return "the resources server offers the version " + ShownVersion(offered) +
               ", which is not of the form N.N, N.N.N or N.N.N.N (numbers up to 65535, without "
               "leading zeros)";
    }
    return RollbackRefusal(key.id, offered, productExecutable);
}

void UpdateManager::DumpProducts() {
    CLog* log = CLog::Instance();
    // Checked once up front, so that no text is built for the products when debug lines are off.
    if (!log->IsEnabled(0, "update_manager")) return;
    UpdateManagerLog(0, "  Local computed data:");
    for (const auto& [key, entry] : productTable) {
        const ProductDescription& description = entry.description;
        std::ostringstream message;
        message << "Data for " << description.name << ":"
                << "\n  URL:            " << UrlForLog(description.permalink)
                << "\n  SKU:            " << description.id
                << "\n  Type:           " << description.type
                << "\n  Local version:  " << description.version
                << "\n  Latest Version: " << description.latestVersion
                << "\n  Installer File: " << QuotedPath(entry.installer.installerPath)
                << "\n  Status:         " << StatusText(entry.installer.status);
        log->Write(0, message, "update_manager");
    }
}

void UpdateManager::FireProductChanged(const ProductKey& key) {
    // The class has four EventSource bases, each with its own Fire, so the base must be named or
    // the call would be ambiguous.
    EventSource<ProductChangedEvent>::Fire(ProductChangedEvent{key.id, key.type});
}

void UpdateManager::FireDownloadProgress(const ProductKey& key, double progress, bool finished,
                                         bool interrupted) {
    EventSource<DownloadProgressEvent>::Fire(
        DownloadProgressEvent{key.id, key.type, progress, finished, interrupted});
}

}  // namespace Velmora::UpdateManager
