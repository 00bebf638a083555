#pragma once

#include <filesystem>

#include "updatemanager/src/scanner/VersionFinder.h"

namespace Velmora::UpdateManager {

// The version resource of one file.
class FileVersionFinder : public VersionFinder {
public:
    explicit FileVersionFinder(const std::filesystem::path& path);

    bool FindVersion(std::string& version, bool& targetExists) const override;

protected:
    std::filesystem::path path;
};

}  // namespace Velmora::UpdateManager
