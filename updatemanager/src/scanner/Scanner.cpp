/*
 * Loads product entries into two structures joined by key: a sorted vector of records and a map
 * from key to finders. Load has ReadDocument fill both, then sorts the records, because the binary
 * search in FindProduct and the neighbour comparison in ReportDuplicate depend on that order.
 * FindProduct writes its result back into the stored record, so a find changes what Products
 * shows.
 */
#include "updatemanager/src/scanner/Scanner.h"

#include <algorithm>
#include <sstream>
#include <system_error>
#include <tuple>

#include "foundation/CException.h"
#include "foundation/CLog.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/scanner/JsonFile.h"
#include "updatemanager/src/scanner/ProductDefinition.h"

namespace Velmora::UpdateManager {

namespace {

using boost::property_tree::ptree;

const std::string channel = "update_manager";

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, channel); }

// Compares id, then type, both as text, so id "10" comes before "9". It must agree with SameKey,
// or equal keys might not end up side by side.
bool KeyLess(const ScannedProduct& left, const ScannedProduct& right) {
    return std::tie(left.id, left.type) < std::tie(right.id, right.type);
}

bool SameKey(const ScannedProduct& left, const ScannedProduct& right) {
    return left.id == right.id && left.type == right.type;
}

}  // namespace

Scanner::Scanner() : platform("windows"), self{"", ""} {}

bool Scanner::Load(const std::filesystem::path& path) {
    // Reset before any early return, so IsLoaded is false after a failed load even where the old
    // products are kept.
    loaded = false;
    if (!path.empty()) {
        std::error_code error;
        const bool exists = std::filesystem::exists(path, error);
        if (error) return false;
        if (!exists) {
            Log(3, "Could not find scanner definition file: " + Platform::PathToUtf8(path));
            return false;
        }
    }
    Clear();
    ptree document;
    try {
        document = ReadJsonFile(path);
    } catch (const boost::property_tree::ptree_error& readError) {
        Log(4, " Caught exception while parsing json file " + Platform::PathToUtf8(path) + ": " +
                   readError.what());
        return false;
    }
    try {
        // Reading errors of single entries are caught inside ReadDocument; one that arrives here
        // concerns the document itself, and the load goes on with what was read.
        ReadDocument(document);
    } catch (const boost::property_tree::ptree_error& readError) {
        Log(4, std::string("'scanner' node not found in scanner definition file: ") +
                   readError.what());
    } catch (const CException&) {
        // What was read so far would be unsorted and half the file; the caller loads again.
        Clear();
        throw;
    }
    // Stable, so entries with equal keys keep their file order and FindProduct lands on the one
    // listed first.
    std::stable_sort(products.begin(), products.end(), KeyLess);
    ReportDuplicate();
    loaded = true;
    return true;
}

bool Scanner::HasProduct(const ProductKey& key) const { return finders.count(key) > 0; }

ScannedProduct Scanner::FindProduct(const ProductKey& key) {
    Log(1, "Searching for (" + key.id + ", " + key.type + ")");
    const ScannedProduct wanted(key, "", "", "");
    const auto product = std::lower_bound(products.begin(), products.end(), wanted, KeyLess);
    // lower_bound gives the first record not less than the key, which may belong to another
    // product.
    if (product == products.end() || !SameKey(*product, wanted)) {
        return ScannedProduct(key, "", notInstalledVersion, "");
    }
    product->version = notInstalledVersion;
    const auto set = finders.find(key);
    if (set != finders.end()) {
        bool targetExists = false;
        // The return value is not needed, as the set leaves its answer in version on failure too.
        set->second.FindVersion(product->version, targetExists);
        Log(1, "Searching for " + key.id + ", Found " + product->name + "/" + product->version);
    }
    product->RefreshUninstaller();
    return *product;
}

bool Scanner::IsLoaded() const { return loaded; }

const ProductKey& Scanner::Self() const { return self; }

const std::string& Scanner::Version() const { return version; }

const std::vector<ScannedProduct>& Scanner::Products() const { return products; }

void Scanner::Clear() {
    products.clear();
    finders.clear();
    self = ProductKey{"", ""};
    version.clear();
    macros.clear();
}

// Throws a reading error, after which the rest of the file is not read.
void Scanner::ReadDocument(const ptree& document) {
    if (const ptree* versionMember = FindMember(document, "version")) {
        version = versionMember->data();
    }
    if (const ptree* selfMember = FindMember(document, "self")) {
        self = ReadProductKey(*selfMember, ptree());
    }
    if (const ptree* macroList = FindMember(document, "macros")) {
        // Macros must be in place before the entries below are read with them. A name given twice
        // keeps the later group.
        for (const auto& [name, macro] : *macroList) macros[name] = macro;
    }
    for (const auto& entry : GetMember(document, "scanner")) {
        try {
            ProductDefinition definition = ReadProductDefinition(entry.second, macros, platform);
            const ProductKey key{definition.product.id, definition.product.type};
            products.push_back(definition.product);
            // This creates an empty set on first use, so HasProduct is true even for a product
            // without rules. A second entry with the same key extends the same set: 2 rules and
            // then 3 make 5, tried in file order.
            VersionFinderSet& set = finders[key];
            for (auto& finder : definition.finders) set.Add(std::move(finder));
            Log(1, std::to_string(set.Count()) + " scan rules to find (" + key.id + "," + key.type +
                       ")");
        } catch (const boost::property_tree::ptree_error& readError) {
            const ptree* name = FindMember(entry.second, "name");
            Log(3, "Bad scanner definition for product '" + (name ? name->data() : "") +
                       "': " + readError.what());
        }
    }
}

void Scanner::ReportDuplicate() const {
    // Reports one pair at most: with sorted keys A, A, B, B the message names A alone.
    const auto first = std::adjacent_find(products.begin(), products.end(), SameKey);
    if (first == products.end()) return;
    Log(4, "Duplicate product in scanner file! sku: " + first->id + " type: " + first->type);
}

}  // namespace Velmora::UpdateManager
