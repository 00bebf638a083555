#pragma once

#include "updatemanager/src/scanner/FileVersionFinder.h"

namespace Velmora::UpdateManager {

// The top-level member "version" of a JSON file.
class JsonVersionFinder : public FileVersionFinder {
public:
    using FileVersionFinder::FileVersionFinder;

    // An empty "version" is still written to version, but counts as no version read. A file
    // that cannot be read, is no valid JSON or has no "version" is logged as a warning and
    // leaves version unchanged; its target still exists.
    bool FindVersion(std::string& version, bool& targetExists) const override;
};

}  // namespace Velmora::UpdateManager
