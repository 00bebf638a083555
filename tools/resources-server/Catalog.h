#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The release catalog: what the server knows, read once from catalog.json at start.
namespace Velmora::ResourcesServer {

// A bad catalog; the message names the product or member at fault.
class CatalogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file the catalog names, measured when the catalog is loaded.
struct CatalogFile {
    std::string relativePath;  // '/'-separated, normalised, inside the catalog folder
    std::filesystem::path absolutePath;
    std::uint64_t size = 0;
    std::string md5;
    std::string sha256;
};

struct Component {
    std::string kind;
    std::string hash;
    CatalogFile file;
};

struct Product {
    std::string type;
    std::string sku;
    std::string id;  // empty when the catalog gives none
    std::string name;
    std::string version;
    std::optional<std::string> productPage;
    CatalogFile installer;
    std::optional<std::string> releaseNotesHtml;  // the contents of the notes file
    std::vector<Component> components;
};

struct Catalog {
    std::filesystem::path folder;
    std::vector<Product> products;

    // The product of that type whose SKU or id is key.
    const Product* Find(const std::string& type, const std::string& key) const;
    // Every file a permalink may point to, looked up by its relative path.
    const CatalogFile* FindFile(const std::string& relativePath) const;
};

// Reads folder/catalog.json; throws CatalogError.
Catalog LoadCatalog(const std::filesystem::path& folder);

}  // namespace Velmora::ResourcesServer
