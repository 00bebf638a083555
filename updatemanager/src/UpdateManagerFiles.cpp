#include <algorithm>
#include <fstream>
#include <system_error>

#include "foundation/Resources.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/UpdateManager.h"

namespace Velmora::UpdateManager {

namespace {

constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);

// The kind comes from the server; only a plain name may choose which ".info" file is read.
bool IsPlainName(const std::string& kind) {
    return !kind.empty() && kind != "." && kind != ".." &&
           kind.find_first_of("/\\") == std::string::npos;
}

// Component installers record the installed hash on the second line of their ".info" file.
std::string InstalledHash(const std::string& prefsPath, const std::string& kind) {
    if (!IsPlainName(kind)) return {};
    const std::filesystem::path infoName =
        std::filesystem::path("Install") / Platform::PathFromUtf8(kind + ".info");
    std::filesystem::path infoPath = Platform::PathFromUtf8(prefsPath).parent_path() / infoName;
    std::error_code error;
    // Without a preferences path the path would be relative to whatever folder the program
    // runs in; only the shared folder is asked then.
    if (prefsPath.empty() || !std::filesystem::exists(infoPath, error)) {
        const std::string sharedFolder = Resources::Instance()->GetProgramDataPath() + separator +
                                         "Velmora" + separator + "Shared";
        infoPath = Platform::PathFromUtf8(sharedFolder) / infoName;
    }
    std::ifstream in(infoPath);
    std::string line;
    if (!std::getline(in, line) || !std::getline(in, line)) return {};
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    return line;
}

}  // namespace

std::filesystem::path UpdateManager::GetDownloadPath(const std::string& url) const {
    // The query is no part of the name: it often carries the link's secret, and may hold "/".
    const std::string withoutQuery = url.substr(0, url.find_first_of("?#"));
    const std::size_t lastSeparator = withoutQuery.find_last_of("/\\");
    std::string name =
        lastSeparator == std::string::npos ? withoutQuery : withoutQuery.substr(lastSeparator + 1);
    if (name == "." || name == "..") name.clear();
    if (name.empty()) return Platform::PathFromUtf8(downloadsFolder);
    if (downloadsFolder.empty()) return Platform::PathFromUtf8(name);
    const char last = downloadsFolder.back();
    if (last == '\\' || last == '/' || last == ':') {
        return Platform::PathFromUtf8(downloadsFolder + name);
    }
    return Platform::PathFromUtf8(downloadsFolder + separator + name);
}

void UpdateManager::BuildComponentList(const ProductDescription& description) {
    const auto found = productTable.find(ProductKey{description.id, description.type});
    if (found != productTable.end()) RebuildComponents(found->second);
}

void UpdateManager::RebuildComponents(ProductEntry& entry) {
    const ProductDescription& description = entry.description;
    std::vector<InstallerComponent>& components = entry.installer.components;
    components.clear();
    for (const Component& component : description.components) {
        InstallerComponent record;
        record.url = component.permalink;
        record.kind = component.kind;
        record.filePath = GetDownloadPath(component.permalink);
        record.installedHash = InstalledHash(description.prefsPath, component.kind);
        record.hash = component.hash;
        if (component.hash == record.installedHash) {
            record.state = ProductStatus::UpToDate;
        } else if (!record.url.empty() && !record.filePath.empty()) {
            record.state = ProductStatus::UpdateNeeded;
        }
        components.push_back(record);
    }
}

}  // namespace Velmora::UpdateManager
