#pragma once

#include <boost/property_tree/ptree.hpp>
#include <memory>

#include "updatemanager/src/ScannedProduct.h"
#include "updatemanager/src/scanner/VersionFinder.h"

namespace Velmora::UpdateManager {

// Makes the finder for one rule of a definition file, an object whose first member names the
// kind (further members are ignored):
//   "file": path     the version resource of the file    (placeholders of product, then path
//   "json": path     the "version" of the JSON file       macros, are replaced in the path)
//   "regkey": [key path with value name, file name, optional sub-folder]   used as written
// Gives null for a rule without members; after a warning on "update_manager", for another
// kind, or a "regkey" value that is not 2 or 3 UTF-8 texts.
std::unique_ptr<VersionFinder> MakeRuleFinder(const boost::property_tree::ptree& rule,
                                              const ScannedProduct& product);

}  // namespace Velmora::UpdateManager
