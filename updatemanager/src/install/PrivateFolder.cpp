#include "updatemanager/src/install/PrivateFolder.h"

#include <optional>
#include <random>

#include "platform/files/private_folder.h"
#include "platform/text/utf8_path.h"

namespace Velmora::UpdateManager {

namespace fs = std::filesystem;

PrivateFolder::PrivateFolder(const fs::path& exactly) {
    if (!Platform::CreatePrivateFolder(exactly)) path = exactly;
}

PrivateFolder::PrivateFolder(const fs::path& beside, const std::string& purpose) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            beside.parent_path() /
            Platform::PathFromUtf8("." + Platform::PathToUtf8(beside.filename()) + "." + purpose +
                                   "-" + std::to_string(random()));
        const std::optional<Platform::SystemError> error = Platform::CreatePrivateFolder(candidate);
        if (!error) {
            path = candidate;
            return;
        }
        if (!Platform::IsAlreadyExisting(*error)) return;
    }
}

PrivateFolder::~PrivateFolder() {
    // A link in it (one of the product's own, moved aside with the files an update replaced) is
    // removed as the entry it is: what it leads to stays. What will not go is left to a later
    // start.
    if (!path.empty()) Platform::RemoveFolderTree(path);
}

}  // namespace Velmora::UpdateManager
