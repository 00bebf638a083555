#pragma once

#include <filesystem>
#include <string>

namespace Velmora::UpdateManager {

// A fresh folder that only this user can enter (Platform::CreatePrivateFolder), removed with its
// contents when this object goes, links inside removed but never followed
// (Platform::RemoveFolderTree); its path stays empty when none could be made. A folder is
// created only where nothing stands yet, so it never is one that someone else prepared.
class PrivateFolder {
public:
    // Creates exactly `path`.
    explicit PrivateFolder(const std::filesystem::path& path);
    // Creates "." + the file name of `beside` + "." + purpose + "-" + a random number, in the
    // folder that holds `beside`.
    PrivateFolder(const std::filesystem::path& beside, const std::string& purpose);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    std::filesystem::path path;
};

}  // namespace Velmora::UpdateManager
