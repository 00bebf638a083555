#pragma once

#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "updatemanager/src/ProductKey.h"
#include "updatemanager/src/ScannedProduct.h"
#include "updatemanager/src/scanner/VersionFinderSet.h"

namespace Velmora::UpdateManager {

// The products that may be installed on this computer, read from a scanner definition file,
// and the rules that find their installed versions. A JSON document:
//   "version"  text kept for the owner               "self"    a product key kept for the owner
//   "macros"   named groups of product defaults      "scanner" the product entries (required)
// Not synchronised: loads and finds must not overlap, nor two finds of one product.
class Scanner {
public:
    Scanner();

    // Replaces the whole content by that of the definition file. A missing file (logged as a
    // warning) or a failed existence test leaves the content as it was and gives false; a file
    // that cannot be read or is no valid JSON leaves the scanner empty and gives false. Rejected
    // products are logged and skipped, as is the rest of the file after a bad "self" or without
    // "scanner"; the load still gives true. A product naming a macro that the file lacks leaves
    // the scanner empty and throws CException. An empty path is not tested and fails to read.
    bool Load(const std::filesystem::path& path);

    // Whether the loaded file listed a product with this key.
    bool HasProduct(const ProductKey& key) const;

    // Runs the product's finders and returns its record with version and uninstaller state
    // brought up to date; the stored record is updated too. For a key that the file did not
    // list: a record with an empty name and version "not_installed". Blocks while the finders
    // read the file system and the registry.
    ScannedProduct FindProduct(const ProductKey& key);

    // The result of the last Load; false before any.
    bool IsLoaded() const;
    // The file's own product key, both texts empty when it gives none.
    const ProductKey& Self() const;
    // The file's "version", empty when it gives none.
    const std::string& Version() const;
    // Every product entry read, sorted by key; entries with equal keys all stay.
    const std::vector<ScannedProduct>& Products() const;

private:
    void Clear();
    void ReadDocument(const boost::property_tree::ptree& document);
    void ReportDuplicate() const;

    std::string platform;
    std::vector<ScannedProduct> products;
    std::map<ProductKey, VersionFinderSet> finders;
    bool loaded = false;
    ProductKey self;
    std::string version;
    std::map<std::string, boost::property_tree::ptree> macros;
};

}  // namespace Velmora::UpdateManager
