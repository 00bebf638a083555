#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/EventSource.h"
#include "foundation/Events.h"
#include "foundation/SSLContextInitializer.h"
#include "updatemanager/src/ProductEntry.h"
#include "updatemanager/src/ProductKey.h"
#include "updatemanager/src/scanner/Scanner.h"

namespace Velmora::UpdateManager {

// The update engine: a table of products, their latest releases as the resources server
// describes them, a status for each, and the commands that download and install them.
// Not synchronised: construct, call and destroy it on one thread, which also receives every
// event. Downloads run on background tasks and installations on the install thread; ticks of
// UpdateProductStates and ProcessInstallResults follow them.
// Errors: commands return false and log why. A server answer whose version does not begin with
// a number or whose release notes are not UTF-8 raises std::invalid_argument,
// std::out_of_range or std::range_error from the operations that query the server (AddProduct,
// RefreshProduct, ProcessProductInfo, and the ticks that refresh a product).
class UpdateManager : public EventSource<ProductListChangedEvent>,
                      public EventSource<ProductChangedEvent>,
                      public EventSource<DownloadProgressEvent>,
                      public EventSource<InstallFinishedEvent>,
                      public ::Velmora::Poco::SSLContextInitializer {
public:
    using ProductTable = std::map<ProductKey, ProductEntry>;

    // Bit of LaunchDownload's flags: delete what an earlier download left and start afresh.
    static constexpr std::int32_t ForceDownload = 1;

    // An empty scannerFilePath loads no scanner definition; products then come from AddProduct.
    // serverAddress is a host (with an optional port) or an "http://" or "https://" URL.
    UpdateManager(const std::string& scannerFilePath, const std::string& serverAddress);
    // Destroys the install thread first, then the table, whose downloaders stop and wait.
    ~UpdateManager() override;

    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    // Listeners choose the event by their type: AddListener(IEventListener<ProductChangedEvent>*).
    using EventSource<ProductListChangedEvent>::AddListener;
    using EventSource<ProductChangedEvent>::AddListener;
    using EventSource<DownloadProgressEvent>::AddListener;
    using EventSource<InstallFinishedEvent>::AddListener;
    using EventSource<ProductListChangedEvent>::RemoveListener;
    using EventSource<ProductChangedEvent>::RemoveListener;
    using EventSource<DownloadProgressEvent>::RemoveListener;
    using EventSource<InstallFinishedEvent>::RemoveListener;

    // Product table. AddProduct puts the product in (or replaces its local fields), asks the
    // server about it and configures or refreshes its installer; blocks during the request.
    void AddProduct(const ScannedProduct& product);
    // Finds the installed version again (through the scanner when it lists the product) and
    // asks the server again; false for a key that neither the scanner nor the table knows.
    bool RefreshProduct(const ProductKey& key);
    // Merges the local records into the table and asks the server about those that want it;
    // leaves the installers alone.
    void ProcessProductInfo(const std::vector<ScannedProduct>& products);
    // Throws std::out_of_range ("invalid map<K, T> key") for a key not in the table.
    ProductEntry& GetProduct(const ProductKey& key);
    // Debug lines describing every product; nothing unless "update_manager" logs debug.
    void DumpProducts();
    // The URL that asks the resources server about the product alone, as it is sent.
    std::string ResourcesQueryUrl(const ProductKey& key) const;
    // Why the release the server offers for the product must not be installed where its program
    // is productExecutable: its version is not in the one form of a version (IsCanonicalVersion),
    // or it is older than what is known to be installed (RollbackRefusal). Empty when it may be.
    // Throws std::out_of_range for a key not in the table.
    std::string OfferRefusal(const ProductKey& key, const std::filesystem::path& productExecutable);

    // Where a download of url is stored: the Downloads folder joined with the URL's last
    // segment; the folder itself when that segment is empty, "." or "..".
    std::filesystem::path GetDownloadPath(const std::string& url) const;
    // Rebuilds the component list of the described product's installer from its ".info" files.
    void BuildComponentList(const ProductDescription& description);

    // Product states. UpdateInstallers configures (first time) or refreshes the installers of
    // the entries in [first, last), less those the install thread holds. UpdateProductStates is one
    // tick: it follows downloads, writes confirm files, hands installations to the install thread
    // and fires the events.
    void UpdateInstallers(ProductTable::iterator first, ProductTable::iterator last);
    void UpdateProductStates();

    // One request per product type, in byte order of the types; fills the descriptions.
    void QueryResourcesServer(const std::map<std::string, std::vector<std::string>>& groups);

    // Commands; each returns false, logged, for a key not in the table.
    // LaunchDownload refuses, unless flags hold ForceDownload, a product whose status does not
    // call for a download, and always one that the install thread holds; a failed download is
    // started afresh, any other resumes from the bytes on disk.
    bool LaunchDownload(const ProductKey& key, std::int32_t flags);
    // Waits until the download task has ended.
    bool StopDownload(const ProductKey& key);
    // Stops the download and deletes the downloaded files and their confirm files; refused while
    // the install thread holds the product's record.
    bool CancelDownload(const ProductKey& key);
    // A file that cannot be deleted keeps its confirm file; a folder is never removed.
    bool DeleteDownloadedFiles(ProductEntry& entry);
    // Only for a product in "installer available" that the install thread does not hold; the
    // next tick hands it over. An empty extractFolder takes the product's own.
    bool LaunchInstaller(const ProductKey& key, bool silent, const std::string& extraArguments,
                         const std::string& extractFolder);
    // Takes back what the install thread finished, rescans and fires InstallFinishedEvent, whose
    // success is the run's own outcome ("install complete", "uninstall complete"). A completed
    // installation's release is recorded as installed (RecordInstalledVersion) before anyone
    // hears of it.
    void ProcessInstallResults();

private:
    void RebuildComponents(ProductEntry& entry);
    // False when the tick reports no status change for the product.
    bool FollowDownload(const ProductKey& key, ProductEntry& entry);
    // False, logged, when a confirm file cannot be written.
    bool WriteConfirmFiles(ProductEntry& entry);
    void StartDownload(ProductEntry& entry);
    void FireProductChanged(const ProductKey& key);
    void FireDownloadProgress(const ProductKey& key, double progress, bool finished,
                              bool interrupted);

    Scanner scanner;
    std::string serverAddress;

public:
    // Extra headers sent with every resources-server request; the owner may fill it.
    std::map<std::string, std::string> requestHeaders;

private:
    ProductTable productTable;
    std::string platformName;
    std::string downloadsFolder;
};

}  // namespace Velmora::UpdateManager
