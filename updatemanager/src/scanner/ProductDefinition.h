#pragma once

#include <boost/property_tree/ptree.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "updatemanager/src/ProductKey.h"
#include "updatemanager/src/ScannedProduct.h"
#include "updatemanager/src/scanner/VersionFinder.h"

namespace Velmora::UpdateManager {

// One product entry of a definition file: its record, with version "not_installed", and its
// finders, platform rules first.
struct ProductDefinition {
    ScannedProduct product;
    std::vector<std::unique_ptr<VersionFinder>> finders;
};

// Reading errors come back as boost::property_tree::ptree_error, whose text is logged.

// The key of object, whose members take the place of those of macro: the id from exactly one
// of "product_id" (an integer, also written as a string) and "sku", the type from "type" or
// "soft". Throws a reading error "product requires product_id (int) OR sku (string)." otherwise.
ProductKey ReadProductKey(const boost::property_tree::ptree& object,
                          const boost::property_tree::ptree& macro);

// Reads one element of "scanner". Its "macro" names the member of macros whose members serve
// where the element has none ("properties" are merged member by member). platform chooses the
// variant of "uninstaller", "uninstaller_min_version" and "prefs_path" and the list
// "rules_<platform>". Throws a reading error for a missing "name" or a bad key; for a macro
// that macros lacks, logs an error and throws CException.
ProductDefinition ReadProductDefinition(
    const boost::property_tree::ptree& entry,
    const std::map<std::string, boost::property_tree::ptree>& macros, const std::string& platform);

}  // namespace Velmora::UpdateManager
