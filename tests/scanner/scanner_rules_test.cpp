/*
 * Checks how the scanner turns a JSON definition of macros and product entries into products, rule
 * counts and log lines. Each case pastes its JSON into a definition file, loads it with the
 * fixture's one scanner and compares the captured log and the resulting products with a table.
 * Loading is expected to succeed even when an entry is rejected, so a rejection shows as a warning
 * and a product that is not there. One scanner serves the cases of a test in turn, so they also
 * rely on each load replacing the products of the one before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScannerTestSupport.h"
#include "updatemanager/src/scanner/Scanner.h"

namespace Velmora::UpdateManager {
namespace {

using namespace ScannerTests;

// Stops inside the quotes: a case adds the product's name and the closing quote, or the quote
// alone when the entry has no name.
const std::string badProduct = "warning update_manager: Bad scanner definition for product '";
const std::string keyError = "product requires product_id (int) OR sku (string).";

// The fields that a definition gives, in one line: id|type|name|getResources|uninstallers|
// uninstallerMinVersion|prefsPath|properties.
std::string Summary(const ScannedProduct& product) {
    std::string summary = product.id + "|" + product.type + "|" + product.name + "|" +
                          (product.getResources ? "true" : "false") + "|";
    // Each element ends with a comma, so uninstallers x and y give "x,y," and an empty list leaves
    // nothing between the bars.
    for (const std::string& uninstaller : product.uninstallers) summary += uninstaller + ",";
    summary += "|" + product.uninstallerMinVersion + "|" + product.prefsPath + "|";
    // Written in the order the product holds them, so a case can also check where an overridden
    // macro property ends up.
    for (const auto& [name, value] : product.properties) summary += name + "=" + value.data() + ",";
    return summary;
}

class ScannerRulesTest : public ScannerTest {
protected:
    // Loads a file of the given macros and product entries, logging warnings and up.
    std::vector<std::string> Load(const std::string& macros, const std::string& entries,
                                  const std::string& levels = "update_manager=warning") {
        // Both texts go in as raw JSON: the macros must be a whole object, the entries the inside
        // of an array, separated by commas.
        PlaceText(temp / "definition.json",
                  R"({"macros": )" + macros + R"(, "scanner": [)" + entries + "]}");
        CapturedLog log(levels.c_str());
        // An ASSERT cannot be used here, as it needs a function that returns void.
        EXPECT_TRUE(scanner.Load(temp / "definition.json"));
        return LogLines(log);
    }

    // Lives for one test only, as gtest builds a new fixture for each.
    Scanner scanner;
};

// An entry's own fields win over those of its macro, and defaults fill what neither gives: type
// "soft" and get_resources true. An empty type counts as given and stays empty.
TEST_F(ScannerRulesTest, ProductEntriesAndTheirMacros) {
    // The two folders depend on the machine, so the expected texts are put together at run time.
    const std::string user = UserFolder().string();
    const std::string pf64 = SystemFolderText(ProgramFilesX64);
    // Placeholders in a macro are filled from the finished entry: with name N and the entry's
    // vendor B in place of the macro's A, the uninstaller becomes <pf64>/B/N/u.exe.
    const std::string macros = R"({
        "key": {"sku": "from_macro"},
        "named": {"name": "Macro Name", "type": "plugin", "get_resources": "false"},
        "paths": {"uninstaller": "<pf64>\\<vendor>\\<name>\\u.exe", "prefs_path": "<user>\\M",
                  "properties": {"vendor": "A", "extra": "E"}}})";
    // The key must come out as exactly one of the two ids after the macro is applied: product_id 7
    // next to the macro's sku is rejected like no id at all, while the unreadable "x7" counts as
    // absent and does no harm beside a sku. Replacement is done once and leaves unknown or
    // unclosed placeholders as text, so a vendor of "<data>" is not expanded again.
    const struct {
        const char* entry;
        std::string expected;  // the summary, or the warning when the entry is rejected
    } cases[] = {
        {R"({"macro": "key", "product_id": 7, "name": "N"})", badProduct + "N': " + keyError},
        {R"({"name": "N"})", badProduct + "N': " + keyError},
        {R"({"name": "N", "product_id": "x7"})", badProduct + "N': " + keyError},
        {R"({"macro": "named", "sku": "s", "product_id": "x7"})", "s|plugin|Macro Name|false||||"},
        {R"({"name": "N", "product_id": "77"})", "77|soft|N|true||||"},
        {R"({"name": "N", "product_id": 77, "type": "plugin"})", "77|plugin|N|true||||"},
        {R"({"sku": "s"})", badProduct + "': No such node (name)"},
        {R"({"macro": "key"})", badProduct + "': No such node (name)"},
        {R"({"macro": "", "sku": "s", "name": "N"})", "s|soft|N|true||||"},
        {R"({"macro": "key", "name": "N", "type": ""})", "from_macro||N|true||||"},
        {R"({"macro": "named", "sku": "s", "get_resources": "1"})", "s|plugin|Macro Name|true||||"},
        {R"({"macro": "named", "sku": "s", "get_resources": "yes"})",
         "s|plugin|Macro Name|false||||"},
        {R"({"sku": "s", "name": "N", "get_resources": 0})", "s|soft|N|false||||"},
        {R"({"sku": "s", "name": "N", "uninstaller": ";x;;y;"})", "s|soft|N|true|x,y,|||"},
        {R"({"sku": "s", "name": "N", "uninstaller": {"windows": ""}})", "s|soft|N|true||||"},
        {R"({"sku": "s", "name": "N", "uninstaller": {"mac": "z"}})", "s|soft|N|true||||"},
        {R"({"sku": "s", "name": "N", "uninstaller": {"windows": "a\\b;c/d"},
             "uninstaller_min_version": {"windows": "2.0"}, "prefs_path": "<user>/P"})",
         "s|soft|N|true|a/b,c/d,|2.0|" + user + "/P|"},
        {R"({"macro": "paths", "sku": "s", "name": "N", "properties": {"vendor": "B", "own": "O"}})",
         "s|soft|N|true|" + pf64 + "/B/N/u.exe,||" + user + "/M|vendor=B,extra=E,own=O,"},
        {R"({"macro": "paths", "sku": "s", "name": "N", "properties": {"vendor": "<data>"},
             "uninstaller": "<vendor>\\<no_such>\\<name"})",
         "s|soft|N|true|<data>/<no_such>/<name,||" + user + "/M|vendor=<data>,extra=E,"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = Load(macros, c.entry);
        // A wrongly accepted entry fails too, since its summary is then compared with the warning
        // text.
        if (scanner.Products().empty()) {
            EXPECT_EQ(lines, Texts({c.expected})) << c.entry;
        } else {
            EXPECT_EQ(Summary(scanner.Products().front()), Native(c.expected)) << c.entry;
            EXPECT_TRUE(lines.empty()) << c.entry;
        }
    }
}

// A rule that cannot be used costs only itself: the rest of its list and the product after it must
// still load.
TEST_F(ScannerRulesTest, RulesBecomeFindersOrWarnings) {
    const std::string macros = R"({"m": {"rules": [{"file": "a"}, {"file": "b"}]}})";
    const std::string missing =
        "warning update_manager: Missing a string in "
        "RegkeyVersionFinder definition in json 'regkey'";
    // A regkey rule takes two or three strings, and other shapes give the missing-string warning.
    // The rule with bytes that are not UTF-8 is an ordinary literal because raw strings do not
    // process \x escapes. Rules for the running system add to the general ones and those of the
    // other system are left out, so the count is 2 on both. An entry's own list, even an empty
    // one, replaces the macro's.
    const struct {
        const char* rules;
        int finders;
        std::vector<std::string> warnings;
    } cases[] = {
        {R"("rules": [{"file": "a", "json": "b"}])", 1, {}},
        {R"("rules": [{}, "text", 5])", 0, {}},
        {R"("rules": "none")", 0, {}},
        {R"("rules": [{"exe": "x"}])",
         0,
         {"warning update_manager: Could not add Unknown Rule 'exe'"}},
        {R"("rules": [{"regkey": ["HKEY_LOCAL_MACHINE\\S\\V", "f.dll"]}])", 1, {}},
        {R"("rules": [{"regkey": ["HKEY_LOCAL_MACHINE\\S\\V", "f.dll", "x64"]}])", 1, {}},
        {R"("rules": [{"regkey": ["HKEY_LOCAL_MACHINE\\S\\V"]}])", 0, {missing}},
        {R"("rules": [{"regkey": ["a", "b", "c", "d"]}])", 0, {missing}},
        {R"("rules": [{"regkey": "HKEY_LOCAL_MACHINE\\S\\V"}])", 0, {missing}},
        {"\"rules\": [{\"regkey\": [\"HKEY_LOCAL_MACHINE\\\\S\\\\\xED\xA0\x80\", \"f.dll\"]}, "
         "{\"json\": \"v.json\"}]",
         1,
         {"warning update_manager: Text that is no UTF-8 in RegkeyVersionFinder definition in "
          "json 'regkey'"}},
        {R"("rules_windows": [{"file": "w"}], "rules": [{"json": "g"}], "rules_linux": [{"file": "l"}])",
         2,
         {}},
        {R"("macro": "m")", 2, {}},
        {R"("macro": "m", "rules": [])", 0, {}},
    };
    for (const auto& c : cases) {
        const std::string entry = R"({"sku": "s", "name": "N", )" + std::string(c.rules) + "}";
        std::vector<std::string> lines =
            Load(macros, entry + R"(, {"sku": "after", "name": "After"})", "update_manager=info");
        // Expects the warnings first, then one info line for each of the two products. This must
        // stop the test on a mismatch, as the index below would wrap around with fewer than two
        // lines.
        ASSERT_EQ(lines.size(), c.warnings.size() + 2) << c.rules;
        EXPECT_EQ(lines[lines.size() - 2], "info update_manager: " + std::to_string(c.finders) +
                                               " scan rules to find (s,soft)")
            << c.rules;
        lines.resize(c.warnings.size());
        EXPECT_EQ(lines, c.warnings) << c.rules;
        EXPECT_TRUE(scanner.HasProduct({"after", "soft"})) << c.rules;
    }
}

// The key is id and type together: the second "a" of type soft adds its two rules to the one
// already there, giving 3, while the plugin "a" starts at 0. The duplicate error comes once, after
// all entries, and not for "b", which is repeated without rules.
TEST_F(ScannerRulesTest, EntriesWithOneKeyShareTheirRules) {
    const std::vector<std::string> lines = Load("{}", R"(
        {"sku": "b", "name": "B"},
        {"sku": "a", "name": "First", "rules": [{"file": "one"}]},
        {"sku": "a", "name": "Second", "rules": [{"file": "two"}, {"file": "three"}]},
        {"sku": "a", "type": "plugin", "name": "Plugin"},
        {"sku": "b", "name": "B again"})",
                                                "update_manager=info");
    EXPECT_EQ(lines, Texts({"info update_manager: 0 scan rules to find (b,soft)",
                            "info update_manager: 1 scan rules to find (a,soft)",
                            "info update_manager: 3 scan rules to find (a,soft)",
                            "info update_manager: 0 scan rules to find (a,plugin)",
                            "info update_manager: 0 scan rules to find (b,soft)",
                            "error update_manager: Duplicate product in scanner file! sku: "
                            "a type: soft"}));
    // Products come sorted by id, then type, with equal keys in the order of the file, so "Plugin"
    // (a, plugin) precedes "First" (a, soft) and "B" comes after both.
    std::vector<std::string> names;
    for (const ScannedProduct& product : scanner.Products()) names.push_back(product.name);
    EXPECT_EQ(names, Texts({"Plugin", "First", "Second", "B", "B again"}));
}

}  // namespace
}  // namespace Velmora::UpdateManager
