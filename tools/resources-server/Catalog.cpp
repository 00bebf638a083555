/*
 * Loads catalog.json into products whose files have been located, sized and hashed, then answers
 * lookups from memory. LoadCatalog parses the file, passes each array element to ReadProduct, and
 * checks the keys once all products are known. Every path taken from the JSON goes through
 * MeasureFile, which resolves it inside the folder before the file is opened. A malformed member
 * or a missing file ends the load with CatalogError, so a caller gets either the complete catalog
 * or none. Find and FindFile return pointers into the products vector, which stay valid only while
 * that vector is unchanged.
 */
#include "tools/resources-server/Catalog.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/MD5Engine.h>
#include <Poco/SHA2Engine.h>

#include <fstream>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "tools/resources-server/FolderPath.h"
#include "updatemanager/src/ParseVersion.h"

namespace Velmora::ResourcesServer {

namespace {

using ::Poco::JSON::Array;
using ::Poco::JSON::Object;

// Keys become URL path segments and file names in an export; ';' separates ids in a query.
void CheckKey(const std::string& value, const std::string& member, const std::string& where) {
    if (value.empty() || value == "." || value == ".." ||
        value.find_first_of("/;") != std::string::npos) {
        throw CatalogError(where + ": \"" + member + "\" must be non-empty, without '/' or ';'");
    }
}

// An absent member gives nullopt, while one of the wrong type throws, so a mistyped optional
// member is not silently dropped. Numbers are accepted and turned into text: an id written as 42
// becomes "42".
std::optional<std::string> OptionalText(const Object& object, const std::string& member,
                                        const std::string& where) {
    if (!object.has(member)) return std::nullopt;
    const ::Poco::Dynamic::Var value = object.get(member);
    if (!value.isString() && !value.isNumeric()) {
        throw CatalogError(where + ": \"" + member + "\" must be a text");
    }
    return value.toString();
}

// Adds to OptionalText that absence is an error. An empty string still passes, which is why keys
// go through CheckKey as well.
std::string RequiredText(const Object& object, const std::string& member,
                         const std::string& where) {
    std::optional<std::string> value = OptionalText(object, member, where);
    if (!value) throw CatalogError(where + ": missing member \"" + member + "\"");
    return std::move(*value);
}

// getObject gives a null pointer for an element of another type, so it is tested here before the
// callers dereference it.
Object::Ptr ObjectAt(const Array& array, std::size_t index, const std::string& where) {
    Object::Ptr object = array.getObject(static_cast<unsigned>(index));
    if (!object) throw CatalogError(where + " must be a JSON object");
    return object;
}

// Both digests in one read of the file: the answers offer each client the one it can check.
void DigestFile(CatalogFile& file) {
    std::ifstream in(file.absolutePath, std::ios::binary);
    ::Poco::MD5Engine md5;
    ::Poco::SHA2Engine sha256(::Poco::SHA2Engine::SHA_256);
    std::vector<char> block(1 << 16);
    // The last block is usually short: read() then fails, but gcount() still holds the bytes to
    // hash. A 100000-byte file gives 65536, then 34464, then 0, which ends the loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        md5.update(block.data(), static_cast<unsigned>(in.gcount()));
        sha256.update(block.data(), static_cast<unsigned>(in.gcount()));
    }
    file.md5 = ::Poco::DigestEngine::digestToHex(md5.digest());
    file.sha256 = ::Poco::DigestEngine::digestToHex(sha256.digest());
}

// Resolves the path first, as the size and digests are taken from the resolved location. Path
// errors are rethrown with where in front, so that the message names the product or component.
CatalogFile MeasureFile(const std::filesystem::path& folder, const std::string& relativePath,
                        const std::string& where) {
    CatalogFile file;
    try {
        file.absolutePath = ResolveInsideFolder(folder, relativePath);
    } catch (const CatalogError& error) {
        throw CatalogError(where + ": " + error.what());
    }
    // FindFile compares this text exactly, so "a/./b.bin" is stored as "a/b.bin".
    file.relativePath = std::filesystem::path(relativePath).lexically_normal().generic_string();
    file.size = std::filesystem::file_size(file.absolutePath);
    DigestFile(file);
    return file;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Product ReadProduct(const Object& object, const std::filesystem::path& folder,
                    const std::string& where) {
    Product product;
    product.type = RequiredText(object, "type", where);
    CheckKey(product.type, "type", where);
    product.sku = RequiredText(object, "sku", where);
    CheckKey(product.sku, "sku", where);
    // Without an id the field stays empty, which CheckUnique and Find both treat as no key.
    if (auto id = OptionalText(object, "id", where)) {
        product.id = *id;
        CheckKey(product.id, "id", where);
    }
    product.name = RequiredText(object, "name", where);
    product.version = RequiredText(object, "version", where);
    // The updater takes no other form: a release offered as "2.00" would never install.
    if (!UpdateManager::IsCanonicalVersion(product.version)) {
        throw CatalogError(where + ": \"version\" must be N.N, N.N.N or N.N.N.N (numbers up to "
                                   "65535, without leading zeros)");
    }
    product.productPage = OptionalText(object, "product_page", where);
    product.installer = MeasureFile(folder, RequiredText(object, "installer", where), where);
    if (auto notes = OptionalText(object, "release_notes", where)) {
        // MeasureFile serves here for its path checks. Its digests are dropped and only the text
        // is kept, so the notes are not among the files FindFile searches.
        product.releaseNotesHtml = ReadText(MeasureFile(folder, *notes, where).absolutePath);
    }
    if (!object.has("components")) return product;
    const Array::Ptr components = object.getArray("components");
    if (!components) throw CatalogError(where + ": \"components\" must be a JSON array");
    for (std::size_t i = 0; i < components->size(); ++i) {
        const std::string componentWhere = where + ", component " + std::to_string(i + 1);
        const Object::Ptr element = ObjectAt(*components, i, componentWhere);
        Component component;
        component.kind = RequiredText(*element, "kind", componentWhere);
        component.hash = RequiredText(*element, "hash", componentWhere);
        component.file =
            MeasureFile(folder, RequiredText(*element, "file", componentWhere), componentWhere);
        product.components.push_back(std::move(component));
    }
    return product;
}

Object::Ptr ParseCatalogFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CatalogError("cannot read " + file.string());
    ::Poco::Dynamic::Var root;
    try {
        root = ::Poco::JSON::Parser().parse(in);
    } catch (const ::Poco::Exception& error) {
        throw CatalogError(file.string() + ": invalid JSON: " + error.displayText());
    }
    // A valid document may still have an array or a plain value at the top; extract() would then
    // throw a Poco exception instead of a CatalogError.
    if (root.type() != typeid(Object::Ptr)) {
        throw CatalogError(file.string() + ": the top level must be a JSON object");
    }
    return root.extract<Object::Ptr>();
}

// The same key twice would make answers and exported files depend on catalog order.
void CheckUnique(const std::vector<Product>& products) {
    // SKUs and ids of one type share this set because Find accepts either, so an id may not repeat
    // another product's SKU. The same key under two types is fine.
    std::set<std::pair<std::string, std::string>> keys;
    for (const Product& product : products) {
        for (const std::string* key : {&product.sku, &product.id}) {
            if (key->empty()) continue;
            if (!keys.emplace(product.type, *key).second) {
                throw CatalogError("\"" + *key + "\" names more than one product of type \"" +
                                   product.type + "\"");
            }
        }
    }
}

}  // namespace

const Product* Catalog::Find(const std::string& type, const std::string& key) const {
    if (key.empty()) return nullptr;  // would match every product without an id
    for (const Product& product : products) {
        if (product.type == type && (product.sku == key || product.id == key)) return &product;
    }
    return nullptr;
}

// The first match is enough when several products name one file: equal relative paths lead to the
// same file in the folder.
const CatalogFile* Catalog::FindFile(const std::string& relativePath) const {
    for (const Product& product : products) {
        if (product.installer.relativePath == relativePath) return &product.installer;
        for (const Component& component : product.components) {
            if (component.file.relativePath == relativePath) return &component.file;
        }
    }
    return nullptr;
}

Catalog LoadCatalog(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "catalog.json";
    const Object::Ptr root = ParseCatalogFile(file);
    const Array::Ptr products = root->getArray("products");
    if (!products) throw CatalogError(file.string() + ": \"products\" must be a JSON array");
    Catalog catalog{folder, {}};
    for (std::size_t i = 0; i < products->size(); ++i) {
        const std::string where = "product " + std::to_string(i + 1);
        catalog.products.push_back(ReadProduct(*ObjectAt(*products, i, where), folder, where));
    }
    CheckUnique(catalog.products);
    return catalog;
}

}  // namespace Velmora::ResourcesServer
