#include <boost/property_tree/ptree.hpp>
#include <chrono>

#include "updatemanager/src/ResourcesUrl.h"
#include "updatemanager/src/StlUtils.h"
#include "updatemanager/src/UpdateManager.h"
#include "updatemanager/src/UpdateManagerLog.h"
#include "updatemanager/src/download/HttpDownload.h"

namespace Velmora::UpdateManager {

namespace {

// The caller's thread, the window's in the updater, waits for the query: a server that answers
// slowly must not hold it for longer than this, however the time is spread over the reads.
constexpr std::chrono::seconds queryTimeLimit(30);

}  // namespace

std::string UpdateManager::ResourcesQueryUrl(const ProductKey& key) const {
    return BuildResourcesUrl(serverAddress, key.type, {key.id}, platformName, "latest");
}

void UpdateManager::QueryResourcesServer(
    const std::map<std::string, std::vector<std::string>>& groups) {
    // One transfer for the whole query, so that its requests can share a connection.
    HttpDownload transfer;
    transfer.SetDeadline(std::chrono::steady_clock::now() + queryTimeLimit);
    for (const auto& [type, ids] : groups) {
        const std::string url = BuildResourcesUrl(serverAddress, type, ids, platformName, "latest");
        boost::property_tree::ptree answer;
        if (!transfer.GetJson(url, answer, requestHeaders)) {
            if (transfer.GetStatus() == HttpDownloadStatus::ConnectionFailed) {
                UpdateManagerLog(4, " Could not connect to resources server.");
                return;
            }
            UpdateManagerLog(4, " Could not get product information for " +
                                    stlutils::join(ids, ";") +
                                    ": invalid response (no response or invalid json format");
            continue;
        }
        const auto resources = answer.get_child_optional("resources");
        if (!resources) continue;
        for (const auto& child : *resources) {
            const boost::property_tree::ptree& element = child.second;
            const std::string sku = element.get<std::string>("product_sku", "");
            const std::string id = element.get<std::string>("product_id", "");
            if (sku.empty() && id.empty()) continue;
            // An empty text names no product, not a product with an empty id.
            auto found = id.empty() ? productTable.end() : productTable.find(ProductKey{id, type});
            if (found == productTable.end() && !sku.empty()) {
                found = productTable.find(ProductKey{sku, type});
            }
            if (found == productTable.end()) {
                UpdateManagerLog(4, "Server gave an unknown sku/product_id: \n[LOG] ## sku = " +
                                        sku + "\n[LOG] ## product_id = " + id);
                continue;
            }
            if (!found->second.description.AddResourceServerInfo(element)) {
                UpdateManagerLog(3, " Could not get product information for " + found->first.id +
                                        ": invalid description data");
            }
        }
    }
}

}  // namespace Velmora::UpdateManager
