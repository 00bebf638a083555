/*
 * Turns one product entry of a definition file, together with the macro it names, into a product
 * record and its version finders. The macro is resolved first, since nearly every later lookup
 * falls back to it. Key, name and properties are then filled in before the path values, whose
 * placeholders are expanded from that same record. The rules come last and are handed the
 * completed record.
 */
#include "updatemanager/src/scanner/ProductDefinition.h"

#include <optional>
#include <sstream>

#include "foundation/CException.h"
#include "foundation/CLog.h"
#include "updatemanager/src/scanner/JsonFile.h"
#include "updatemanager/src/scanner/NativeSeparators.h"
#include "updatemanager/src/scanner/PathMacros.h"
#include "updatemanager/src/scanner/ProductFields.h"
#include "updatemanager/src/scanner/RuleFinder.h"

namespace Velmora::UpdateManager {

namespace {

using boost::property_tree::ptree;

// The member of object, else that of macro.
const ptree* Lookup(const ptree& object, const ptree& macro, const std::string& name) {
    // A member of the object hides the macro's even when it is empty, so an entry can blank out an
    // inherited value.
    const ptree* member = FindMember(object, name);
    return member != nullptr ? member : FindMember(macro, name);
}

std::optional<bool> BooleanOf(const ptree* member) {
    if (member == nullptr) return std::nullopt;
    const std::string& text = member->data();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return std::nullopt;
}

const ptree& MacroOf(const ptree& entry, const std::map<std::string, ptree>& macros) {
    // Static because a reference to it is returned. In this empty tree every lookup finds nothing,
    // so callers need no special case for entries without a macro.
    static const ptree noMacro;
    const ptree* nameMember = FindMember(entry, "macro");
    const std::string name = nameMember != nullptr ? nameMember->data() : std::string();
    if (name.empty()) return noMacro;
    const auto macro = macros.find(name);
    if (macro != macros.end()) return macro->second;
    const std::string text = "Scanner definition file: Unknown macro " + name;
    CLog::Instance()->Log(4, text, "update_manager");
    throw CException(text, __FILE__, __LINE__);
}

// The macro's properties with the entry's own laid over them, member by member.
ptree MergedProperties(const ptree& entry, const ptree& macro) {
    ptree properties;
    // Works on a copy, as the macro's tree may serve other entries too.
    if (const ptree* fromMacro = FindMember(macro, "properties")) properties = *fromMacro;
    const ptree* own = FindMember(entry, "properties");
    if (own == nullptr) return properties;
    for (const auto& [name, value] : *own) {
        const auto existing = properties.find(name);
        if (existing != properties.not_found()) {
            // Replaces the whole value; nested objects are not merged. If the entry repeats a
            // name, its last value wins.
            existing->second = value;
        } else {
            properties.push_back({name, value});
        }
    }
    return properties;
}

// A member given as a text, or as an object with one text per platform.
std::string PlatformValue(const ptree& entry, const ptree& macro, const std::string& name,
                          const std::string& platform, const ScannedProduct& product) {
    const ptree* member = Lookup(entry, macro, name);
    // A present but empty member ends here with an empty text and does not fall back to the macro.
    if (member == nullptr || (member->data().empty() && member->empty())) return std::string();
    const ptree* variant = FindMember(*member, platform);
    // A missing or empty variant falls back to the member's own text, which is empty for an
    // object, so a platform that is not listed yields an empty value.
    const std::string& text =
        variant != nullptr && !variant->data().empty() ? variant->data() : member->data();
    // Path macros go first and leave words they do not know, so "<pf86>/<name>" gets its folder
    // here and its name in the second pass. A field value that contains "<data>" is not expanded
    // any more.
    return ExpandProductFields(ExpandPathMacros(text), product);
}

// Every run of characters other than ";" is one path; empty entries never arise.
std::vector<std::string> SplitPaths(const std::string& text) {
    std::vector<std::string> paths;
    std::size_t start = text.find_first_not_of(';');
    while (start != std::string::npos) {
        // For ";a;;b" the starts are 1 and 4, giving "a" and "b". After the last path end is npos:
        // substr then takes the rest, and the next search finds nothing, which ends the loop.
        const std::size_t end = text.find(';', start);
        paths.push_back(WithNativeSeparators(text.substr(start, end - start)));
        start = text.find_first_not_of(';', end);
    }
    return paths;
}

void AddRules(const ptree* rules, const ScannedProduct& product,
              std::vector<std::unique_ptr<VersionFinder>>& finders) {
    if (rules == nullptr) return;
    for (const auto& rule : *rules) {
        // A rule for which no finder is made is dropped, and the rest keep their order.
        if (auto finder = MakeRuleFinder(rule.second, product))
            finders.push_back(std::move(finder));
    }
}

}  // namespace

ProductKey ReadProductKey(const ptree& object, const ptree& macro) {
    const ptree* idMember = Lookup(object, macro, "product_id");
    const auto productId =
        idMember != nullptr ? idMember->get_value_optional<int>() : boost::optional<int>();
    const ptree* skuMember = Lookup(object, macro, "sku");
    // Equal means both or neither are present. A product_id that is no integer counts as absent.
    // The two are looked up independently, so a sku in the object does not displace a product_id
    // in the macro; that pair is rejected.
    if (static_cast<bool>(productId) == (skuMember != nullptr)) {
        throw boost::property_tree::ptree_error(
            "product requires product_id (int) OR sku (string).");
    }
    ProductKey key;
    // Without a productId the check above guarantees that skuMember is not null.
    key.id = productId ? std::to_string(*productId) : skuMember->data();
    if (const ptree* type = Lookup(object, macro, "type")) key.type = type->data();
    return key;
}

ProductDefinition ReadProductDefinition(const ptree& entry,
                                        const std::map<std::string, ptree>& macros,
                                        const std::string& platform) {
    const ptree& macro = MacroOf(entry, macros);
    ProductDefinition definition;
    ScannedProduct& product = definition.product;
    product = ScannedProduct(ReadProductKey(entry, macro), "", "", "");
    const ptree* name = Lookup(entry, macro, "name");
    if (name == nullptr) throw NoSuchMember("name");
    product.name = name->data();
    const std::optional<bool> ownGetResources = BooleanOf(FindMember(entry, "get_resources"));
    // Unlike Lookup, this also falls through to the macro when the entry's value is unreadable:
    // "yes" in the entry and "false" in the macro give false. With no readable value in either, it
    // is true.
    product.getResources =
        ownGetResources.value_or(BooleanOf(FindMember(macro, "get_resources")).value_or(true));
    product.version = notInstalledVersion;
    // Has to precede the PlatformValue calls below, which may insert any of these properties into
    // their text.
    product.properties = MergedProperties(entry, macro);
    product.uninstallers =
        SplitPaths(PlatformValue(entry, macro, "uninstaller", platform, product));
    product.uninstallerMinVersion =
        PlatformValue(entry, macro, "uninstaller_min_version", platform, product);
    product.prefsPath =
        WithNativeSeparators(PlatformValue(entry, macro, "prefs_path", platform, product));
    product.RefreshUninstaller();
    // Both lists are used, with the platform's finders in front. Within each name the entry's list
    // replaces the macro's as a whole; the two are not joined.
    AddRules(Lookup(entry, macro, "rules_" + platform), product, definition.finders);
    AddRules(Lookup(entry, macro, "rules"), product, definition.finders);
    return definition;
}

}  // namespace Velmora::UpdateManager
