#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "updatemanager/src/scanner/VersionFinder.h"

namespace Velmora::UpdateManager {

// A product's finders, tried in the order they were added.
class VersionFinderSet : public VersionFinder {
public:
    // The set owns the finder from now on.
    void Add(std::unique_ptr<VersionFinder> finder);
    std::size_t Count() const;

    // The first version found. When none is, version becomes "unknown" if any finder's target
    // exists and "not_installed" otherwise, except that an empty "version" of a JSON file,
    // written by its finder, stays.
    bool FindVersion(std::string& version, bool& targetExists) const override;

private:
    std::vector<std::unique_ptr<VersionFinder>> finders;
};

}  // namespace Velmora::UpdateManager
