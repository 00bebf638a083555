#pragma once

#include <string>

namespace Velmora::UpdateManager {

// Version texts for a product of which something exists but no version could be read, and for
// one of which nothing was found.
inline const std::string unknownVersion = "unknown";
inline const std::string notInstalledVersion = "not_installed";

// Finds the installed version of a product by one rule of a scanner definition file.
class VersionFinder {
public:
    virtual ~VersionFinder() = default;

    // True when a version was read; it is then in version. On false, version may be unchanged.
    // targetExists tells whether the thing looked at (a file, or where a registry value leads)
    // exists, whether or not a version could be read from it. Keeps nothing between calls:
    // every call looks at the file system and the registry afresh. Blocks while it reads.
    virtual bool FindVersion(std::string& version, bool& targetExists) const = 0;
};

}  // namespace Velmora::UpdateManager
