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
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
}

}  // namespace Velmora::UpdateManager
