/*
 * Turns catalog products into the JSON text that answers a resources query. BuildResourcesAnswer
 * looks up the asked ids, drops repeats and has ProductElement describe each product left, which
 * in turn nests one ComponentElement per component. Both element builders take their links from
 * FilePermalink, so file URLs have the same form throughout an answer. No state is kept between
 * calls.
 */
#include "tools/resources-server/ResourcesAnswer.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace Velmora::ResourcesServer {

namespace {

using ::Poco::JSON::Array;
using ::Poco::JSON::Object;

// Insertion order keeps the members in the order a reader expects them.
Object::Ptr NewObject() { return new Object(::Poco::JSON_PRESERVE_KEY_ORDER); }

Object::Ptr ComponentElement(const Component& component, const std::string& baseUrl) {
    Object::Ptr element = NewObject();
    element->set("permalink", FilePermalink(baseUrl, component.file));
    element->set("checksum", component.file.md5);
    element->set("sha256", component.file.sha256);
    element->set("hash", component.hash);
    element->set("kind", component.kind);
    // Sizes go out as decimal strings, not JSON numbers: 1536 bytes become "1536".
    element->set("size", std::to_string(component.file.size));
    return element;
}

Object::Ptr ProductElement(const Product& product, const std::string& baseUrl) {
    Object::Ptr element = NewObject();
    element->set("product_sku", product.sku);
    // An empty id leaves the member out instead of sending an empty string; links, release notes
    // and components below are left out the same way.
    if (!product.id.empty()) element->set("product_id", product.id);
    element->set("name", product.name);
    element->set("version", product.version);
    element->set("permalink", FilePermalink(baseUrl, product.installer));
    // The client needs a site link whenever no product page is given; the server's root serves.
    element->set("resources_site_link", product.productPage.value_or(baseUrl + "/"));
    if (product.productPage) {
        Object::Ptr page = NewObject();
        page->set("href", *product.productPage);
        Object::Ptr links = NewObject();
        links->set("product_page", page);
        element->set("links", links);
    }
    element->set("size", std::to_string(product.installer.size));
    element->set("checksum", product.installer.md5);
    element->set("sha256", product.installer.sha256);
    if (product.releaseNotesHtml) element->set("release_notes_html", *product.releaseNotesHtml);
    if (!product.components.empty()) {
        Array::Ptr components = new Array;
        for (const Component& component : product.components) {
            components->add(ComponentElement(component, baseUrl));
        }
        element->set("components", components);
    }
    return element;
}

}  // namespace

std::string FilePermalink(const std::string& baseUrl, const CatalogFile& file) {
    // encode appends to this string, so it has to start empty. The listed characters would end or
    // split the path if left bare, while '/' stays as it is: "a b/c#1.exe" becomes
    // "a%20b/c%231.exe".
    std::string encoded;
    ::Poco::URI::encode(file.relativePath, "?#;", encoded);
    return baseUrl + kFilesPrefix + encoded;
}

std::string BuildResourcesAnswer(const Catalog& catalog, const std::string& type,
                                 const std::string& ids, const std::string& baseUrl) {
    // Repeats are recognized by the product's address, and the order is that of first mention:
    // "B;A;B" gives B, then A.
    std::vector<const Product*> found;
    for (const std::string& id : ::Poco::StringTokenizer(ids, ";")) {
        const Product* product = catalog.Find(type, id);
        // A SKU and an id of the same product in one query still describe it once.
        if (product && std::find(found.begin(), found.end(), product) == found.end()) {
            found.push_back(product);
        }
    }
    // When no id is known the array stays empty, and the answer is still a complete object with an
    // empty "resources" list.
    Array::Ptr resources = new Array;
    for (const Product* product : found) resources->add(ProductElement(*product, baseUrl));
    Object::Ptr answer = NewObject();
    answer->set("resources", resources);
    std::ostringstream text;
    answer->stringify(text);
    return text.str();
}

}  // namespace Velmora::ResourcesServer
