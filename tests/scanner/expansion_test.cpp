/*
 * Checks the two text expansions that the scanner applies to its definitions: path macros, which
 * stand for folders of this machine, and product placeholders, which stand for a product's key,
 * name and properties. Both are run over tables of input and expected text. The two share the
 * "<...>" notation, so the tables also show that each one leaves the other's names and unknown
 * names as they are.
 */
#include <gtest/gtest.h>

#include <string>

#include "ScannerTestSupport.h"
#include "updatemanager/src/ScannedProduct.h"
#include "updatemanager/src/scanner/PathMacros.h"
#include "updatemanager/src/scanner/ProductFields.h"

namespace Velmora::UpdateManager {
namespace {

using namespace ScannerTests;

// The names match by exact case, and one text may hold several macros. Whatever is not a complete
// known macro stays unchanged: another name, a doubled bracket, a missing ">".
TEST(PathMacros, BecomeThisMachinesFolders) {
    const std::string pf86 = SystemFolderText(ProgramFilesX86);
    const std::string pf64 = SystemFolderText(ProgramFilesX64);
    const std::string data = SystemFolderText(ProgramData);
    const std::string user = SystemFolderText(UserProfile);
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"<pf86>\\a", pf86 + "\\a"},
        {"<pf64>\\a", pf64 + "\\a"},
        {"<data>\\a\\<data>", data + "\\a\\" + data},
        {"<user>\\Documents", user + "\\Documents"},
        {"<PF86>\\a", "<PF86>\\a"},
        {"<vendor>\\<data>", "<vendor>\\" + data},
        {"<<data>>", "<<data>>"},
        {"a<data", "a<data"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandPathMacros(c.text), c.expected) << c.text;
}

// Both <sku> and <product_id> give the key's id, here "142". A property name that occurs twice is
// ambiguous and its placeholder stays. Replaced text is not expanded again: <inner> gives "<name>"
// and not "Synth Beta".
TEST(ProductFields, PlaceholdersBecomeKeyNameAndProperties) {
    ScannedProduct product({"142", "soft"}, "Synth Beta", "not_installed", "");
    product.properties.push_back({"vendor", boost::property_tree::ptree("OtherVendor")});
    product.properties.push_back({"twice", boost::property_tree::ptree("a")});
    product.properties.push_back({"twice", boost::property_tree::ptree("b")});
    product.properties.push_back({"inner", boost::property_tree::ptree("<name>")});
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"<vendor>\\<name>\\<name>.exe", "OtherVendor\\Synth Beta\\Synth Beta.exe"},
        {"<sku>-<product_id>-<type>", "142-142-soft"},
        {"<twice>", "<twice>"},
        {"<missing>\\<name>", "<missing>\\Synth Beta"},
        {"<inner>", "<name>"},
        {"<NAME>", "<NAME>"},
        {"<name>\\<vendor", "Synth Beta\\<vendor"},
        {"<pf64>\\<name>", "<pf64>\\Synth Beta"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandProductFields(c.text, product), c.expected) << c.text;
}

}  // namespace
}  // namespace Velmora::UpdateManager
