/*
 * Fills bracketed words with the product's own key, name and properties, using the shared bracket
 * scanner.
 */
#include "updatemanager/src/scanner/ProductFields.h"

#include "updatemanager/src/scanner/BracketedWords.h"

namespace Velmora::UpdateManager {

namespace {

std::optional<std::string> FieldText(const std::string& word, const ScannedProduct& product) {
    if (word == "name") return product.name;
    if (word == "sku" || word == "product_id") return product.id;
    if (word == "type") return product.type;
    // Built-in words are tested first and hide properties of the same name. A property that occurs
    // twice is ambiguous, so its word stays as written.
    if (product.properties.count(word) != 1) return std::nullopt;
    return product.properties.find(word)->second.data();
}

}  // namespace

std::string ExpandProductFields(const std::string& text, const ScannedProduct& product) {
    return ReplaceBracketedWords(
        text, [&product](const std::string& word) { return FieldText(word, product); });
}

}  // namespace Velmora::UpdateManager
