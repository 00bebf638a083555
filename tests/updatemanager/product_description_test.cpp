/*
 * JSON elements as a server sends them are merged into product records, and the tests check what
 * was taken over, what was returned or thrown, and what was logged. The usual path is Described
 * for a local record, Json for the element, then AddResourceServerInfo; ServerFields taken before
 * and after shows whether a refused element changed anything, and DescriptionErrors gives the
 * reason logged. Failures differ in how far they get: a missing required key assigns nothing,
 * while an unreadable major version or component leaves the earlier fields changed. Product keys,
 * the search for an uninstaller and the writing of release notes pages are tested on their own,
 * the last inside a temporary working folder.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "../foundation/LogTestSupport.h"
#include "TestFiles.h"
#include "updatemanager/src/ProductDescription.h"
#include "updatemanager/src/ProductKey.h"
#include "updatemanager/src/ReleaseNotesFile.h"
#include "updatemanager/src/ScannedProduct.h"

namespace Velmora::UpdateManager {
namespace {

namespace fs = std::filesystem;
using boost::property_tree::ptree;

// Error messages begin with this text and go straight on with the reason, with no separator
// between them. WriteReleaseNotesFile logs under the same prefix, even when a test calls it
// directly.
const std::string logPrefix = "Velmora::UpdateManager::ProductDescription::AddResourceServerInfo";

// A property tree keeps values as text, so 1234 and "1234" give the same node, and null becomes
// the text "null". Malformed JSON throws here, before the code under test is reached.
ptree Json(const std::string& text) {
    std::istringstream stream(text);
    ptree tree;
    boost::property_tree::read_json(stream, tree);
    return tree;
}

// Only the scanned part of the record is assigned; the server's part keeps its defaults. An empty
// name matters: it makes the server's "name" a required key, while a local name is kept over the
// server's.
ProductDescription Described(const std::string& id, const std::string& name = "") {
    ProductDescription description;
    static_cast<ScannedProduct&>(description) = ScannedProduct({id}, name, "0.0", "");
    return description;
}

// Every field that AddResourceServerInfo may change, in one text, to compare records.
std::string ServerFields(const ProductDescription& d) {
    // The separators keep a value that lands in the neighbouring field from comparing equal: "a"
    // then "" gives "a|", "" then "a" gives "|a". A field left out of this text could change on a
    // refused element without a test noticing.
    std::ostringstream text;
    text << d.name << '|' << d.latestVersion << '|' << d.permalink << '|' << d.productPageUrl << '|'
         << d.releaseNotesUrl << '|' << d.platformMinVersion << '|' << d.platformMaxVersion << '|'
         << d.platformDisplayVersion << '|' << d.only64Bit << '|' << d.productResourcesUrl << '|'
         << d.faqUrl << '|' << d.downloadSize << '|' << d.downloadChecksum << '|'
         << d.downloadSha256 << '|' << d.buyUrl << '|' << d.serverSku << '|' << d.majorVersion;
    for (const Component& c : d.components) {
        text << "|{" << c.permalink << ',' << c.checksum << ',' << c.hash << ',' << c.kind << ','
             << c.size << ',' << c.sha256 << '}';
    }
    return text.str();
}

// The tests give each component its own kind, so this list shows which ones were kept and in what
// order.
std::vector<std::string> ComponentKinds(const ProductDescription& description) {
    std::vector<std::string> kinds;
    for (const Component& component : description.components) kinds.push_back(component.kind);
    return kinds;
}

// The messages of the error lines on "description", without their line end.
std::vector<std::string> DescriptionErrors(CapturedLog& log) {
    std::vector<std::string> messages;
    for (const std::string& line : log.Lines()) {
        const std::vector<std::string> fields = LineFields(line);
        // The size is checked first, since the later conditions index into the fields. Calling
        // rfind with position 0 tests for a prefix, and the space after the name keeps a longer
        // name that starts the same from matching. The level is compared with its padding.
        if (fields.size() != 5 || fields[2].rfind("description ", 0) != 0 ||
            fields[3] != "error ") {
            continue;
        }
        std::string message = fields[4].substr(0, fields[4].size() - 1);
        // This one message is left out, so that callers can compare the result with an exact list
        // of the errors they are about.
        if (message != "Resources Folder not yet defined") messages.push_back(message);
    }
    return messages;
}

using UpdateManagerTests::ReadTextFile;
using UpdateManagerTests::TempFolder;

// Runs each test inside a fresh temp folder, where relative paths land.
class ReleaseNotesTest : public ::testing::Test {
protected:
    // The members are set up before this body runs, in the order they are declared, so the folder
    // exists and the old working folder is noted before the switch. The working folder belongs to
    // the whole process, so these tests cannot share it with tests on other threads.
    ReleaseNotesTest() : previous(fs::current_path()) { fs::current_path(folder.path); }
    // This body runs before the members are destroyed, so the process has left the temporary
    // folder by the time that folder's own end comes. Windows does not remove a folder that is
    // some process's working folder.
    ~ReleaseNotesTest() override { fs::current_path(previous); }

    TempFolder folder;
    fs::path previous;
};

TEST(ProductKeyTest, OrdersByIdThenTypeByteWise) {
    // The order is that of the bytes, not of numbers or of the alphabet: "1234" comes before "99"
    // because '1' is less than '9', and "B" before "a" because capitals have the lower codes. The
    // type counts only when the ids are equal, so the empty id comes first although its type is
    // the greater one.
    const std::pair<ProductKey, ProductKey> lesserThenGreater[] = {
        {{"A", "soft"}, {"B", "firmware"}},
        {{"B"}, {"a"}},
        {{"1234"}, {"99"}},
        {{"A"}, {"AB"}},
        {{"A1", "firmware"}, {"A1", "soft"}},
        {{"A1", "soft"}, {"A1", "softs"}},
        {{"", "soft"}, {"A", ""}},
    };
    for (const auto& [lesser, greater] : lesserThenGreater) {
        const std::string names =
            lesser.id + "/" + lesser.type + " < " + greater.id + "/" + greater.type;
        // Both directions are checked, since a sorted container needs a strict order: if one key
        // is less, the other must not be, and they must not be equal.
        EXPECT_TRUE(lesser < greater) << names;
        EXPECT_FALSE(greater < lesser) << names;
        EXPECT_FALSE(lesser == greater) << names;
    }
    // A key given without a type has the type "soft". Equality and order have to agree on that, or
    // the short and the long spelling would name two products.
    EXPECT_TRUE((ProductKey{"X"} == ProductKey{"X", "soft"}));
    EXPECT_FALSE((ProductKey{"X"} < ProductKey{"X", "soft"}));
}

TEST(ScannedProductTest, NewRecordTakesItsKeyAndAsksTheServer) {
    const ScannedProduct product({"MYSKU", "firmware"}, "My Product", "1.2", "/opt/x");
    EXPECT_EQ(product.id, "MYSKU");
    EXPECT_EQ(product.type, "firmware");
    EXPECT_EQ(product.name, "My Product");
    EXPECT_EQ(product.version, "1.2");
    EXPECT_EQ(product.extractFolder, "/opt/x");
    EXPECT_TRUE(product.getResources);
    EXPECT_FALSE(product.uninstallerFound);
    EXPECT_TRUE(product.uninstallers.empty());

    // A record made without a key has an empty type, not the "soft" that a key fills in.
    const ProductDescription description;
    EXPECT_EQ(description.type, "");
    EXPECT_TRUE(description.getResources);
    EXPECT_FALSE(description.only64Bit);
}

TEST(ScannedProductTest, RefreshUninstallerFindsTheFirstCandidateOnDisk) {
    TempFolder folder;
    const std::string file = (folder.path / "unins000.exe").string();
    const std::string subfolder = (folder.path / "uninstall").string();
    const std::string missing = (folder.path / "missing.exe").string();
    std::ofstream(file) << "x";
    fs::create_directory(subfolder);

    struct Case {
        std::vector<std::string> candidates;
        const char* version;
        const char* minVersion;
        bool found;
        int index;
    };
    // The first candidate that exists wins, and a folder counts as well as a file: in the fifth
    // case index 2 is the subfolder, ahead of the file at 3. The version must reach the minimum,
    // with equal being enough, and "unknown" does not reach 2.0. Without a minimum even
    // "not_installed" passes. When nothing is found the index is 0, so it means something only
    // together with uninstallerFound.
    const Case cases[] = {
        {{}, "1.0", "", false, 0},
        {{missing}, "1.0", "", false, 0},
        {{file}, "1.0", "", true, 0},
        {{missing, file}, "1.0", "", true, 1},
        {{missing, missing, subfolder, file}, "1.0", "", true, 2},
        {{missing, file}, "2.0", "2.0", true, 1},
        {{missing, file}, "1.9.9", "2.0", false, 0},
        {{file}, "unknown", "2.0", false, 0},
        {{file}, "not_installed", "", true, 0},
    };
    for (const Case& c : cases) {
        ScannedProduct product({"MYSKU"}, "My Product", c.version, "");
        product.uninstallers = c.candidates;
        product.uninstallerMinVersion = c.minVersion;
        // Results of an earlier refresh must not survive.
        product.uninstallerFound = true;
        // No case expects index 3, so a value left over from here would show.
        product.uninstallerIndex = 3;
        product.RefreshUninstaller();
        const std::string name = std::to_string(c.candidates.size()) + " candidates, " + c.version +
                                 " >= " + c.minVersion;
        EXPECT_EQ(product.uninstallerFound, c.found) << name;
        EXPECT_EQ(product.uninstallerIndex, c.index) << name;
    }
}

// A complete element, which several tests merge first so that the record has values to lose. They
// count on its version giving major version 12, on its SKU and on its single "presets" component.
// The size is above 4294967295 and so needs more than 32 bits. It has no "sha256" and no release
// notes, which must come out empty.
const char* const fullElement = R"({
    "product_sku": "MYSKU",
    "product_id": 1234,
    "name": "Server Name",
    "permalink": "https://downloads.test/MySetup.exe",
    "version": "12.3.4",
    "links": {
        "product_page": {"href": "https://site.test/page"},
        "faq_page": {"href": "https://site.test/faq"},
        "buy": {"href": "https://site.test/buy"},
        "product_resources": {"href": "https://site.test/resources"}
    },
    "resources_site_link": "https://site.test/site",
    "platform_min_version": "10.0",
    "platform_max_version": "11.0",
    "platform_display_version": "Windows 10",
    "size": 123456789012,
    "checksum": "0123456789abcdef0123456789abcdef",
    "components": [{"permalink": "https://downloads.test/presets.zip", "checksum": "c1",
                    "hash": "h1", "kind": "presets", "size": "2048"}]
})";

TEST(AddResourceServerInfoTest, TakesOverEveryField) {
    CapturedLog log("description=debug");
    ProductDescription description = Described("MYSKU");
    // A component from an earlier answer, which the new list must replace and not extend.
    description.components = {{"https://downloads.test/old.zip", "c0", "h0", "old", 1, ""}};

    ASSERT_TRUE(description.AddResourceServerInfo(Json(fullElement)));

    EXPECT_EQ(description.name, "Server Name");
    EXPECT_EQ(description.permalink, "https://downloads.test/MySetup.exe");
    EXPECT_EQ(description.latestVersion, "12.3.4");
    // The page from "links" is preferred; "resources_site_link", which this element also has, is
    // used only when that page is missing or empty.
    EXPECT_EQ(description.productPageUrl, "https://site.test/page");
    EXPECT_EQ(description.faqUrl, "https://site.test/faq");
    EXPECT_EQ(description.buyUrl, "https://site.test/buy");
    EXPECT_EQ(description.productResourcesUrl, "https://site.test/resources");
    EXPECT_EQ(description.releaseNotesUrl, "");
    EXPECT_EQ(description.platformMinVersion, "10.0");
    EXPECT_EQ(description.platformMaxVersion, "11.0");
    EXPECT_EQ(description.platformDisplayVersion, "Windows 10");
    EXPECT_FALSE(description.only64Bit);
    EXPECT_EQ(description.downloadSize, 123456789012u);
    EXPECT_EQ(description.downloadChecksum, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(description.downloadSha256, "");
    EXPECT_EQ(description.serverSku, "MYSKU");
    EXPECT_EQ(description.majorVersion, 12);
    ASSERT_EQ(description.components.size(), 1u);
    const Component& component = description.components[0];
    EXPECT_EQ(component.permalink, "https://downloads.test/presets.zip");
    EXPECT_EQ(component.checksum, "c1");
    EXPECT_EQ(component.hash, "h1");
    EXPECT_EQ(component.kind, "presets");
    EXPECT_EQ(component.size, 2048u);
    EXPECT_EQ(component.sha256, "");
    EXPECT_TRUE(DescriptionErrors(log).empty());
}

const std::string lowerSha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string upperSha256 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
// The reason as it follows logPrefix in the log; it is the same for the element's own digest and
// for a component's.
const std::string badSha256 = "Parse error: \"sha256\" is not 64 hexadecimal digits";

// A well-formed digest is kept lower-case; a damaged one fails the element before anything is
// assigned, rather than leave the download to the MD5 alone. The MD5 is left as the server
// wrote it, letter case included.
TEST(AddResourceServerInfoTest, Sha256IsLowerCasedOrFailsTheElement) {
    struct Case {
        std::string member;  // the "sha256" member with its comma, or nothing
        std::string sha256;  // the digest taken over; empty when refused or absent
        bool accepted;
    };
    // A missing member is accepted, but one that is present must be exactly 64 hexadecimal digits,
    // so an empty text, a number and null are refused. The refused texts have 63 digits, 65
    // digits, 63 digits and a "g", and a space before 63 digits; the last two are 64 characters
    // long, so a check of the length alone would pass them. An object or an array has no text of
    // its own, whatever is inside it.
    const Case cases[] = {
        {"", "", true},
        {R"("sha256": ")" + lowerSha256 + R"(",)", lowerSha256, true},
        {R"("sha256": ")" + upperSha256 + R"(",)", lowerSha256, true},
        {R"("sha256": ")" + upperSha256.substr(0, 32) + lowerSha256.substr(32) + R"(",)",
         lowerSha256, true},
        {R"("sha256": ")" + lowerSha256.substr(1) + R"(",)", "", false},
        {R"("sha256": ")" + lowerSha256 + R"(0",)", "", false},
        {R"("sha256": ")" + lowerSha256.substr(1) + R"(g",)", "", false},
        {R"("sha256": " )" + lowerSha256.substr(1) + R"(",)", "", false},
        {R"("sha256": "",)", "", false},
        {R"("sha256": 12345,)", "", false},
        {R"("sha256": null,)", "", false},
        {R"("sha256": {"value": ")" + lowerSha256 + R"("},)", "", false},
        {R"("sha256": [")" + lowerSha256 + R"("],)", "", false},
    };
    for (const Case& c : cases) {
        CapturedLog log("description=debug");
        ProductDescription description = Described("MYSKU", "Local");
        const std::string before = ServerFields(description);
        // The member goes first and brings its own comma, so the element stays valid JSON when the
        // member is empty.
        const std::string element = "{" + c.member +
                                    R"("product_sku": "MYSKU", "permalink": "p", "version": "1.0",
                                       "checksum": "0123456789ABCDEF0123456789abcdef",
                                       "resources_site_link": "s"})";

        EXPECT_EQ(description.AddResourceServerInfo(Json(element)), c.accepted) << c.member;
        EXPECT_EQ(description.downloadSha256, c.sha256) << c.member;
        if (c.accepted) {
            EXPECT_EQ(description.downloadChecksum, "0123456789ABCDEF0123456789abcdef");
            EXPECT_TRUE(DescriptionErrors(log).empty()) << c.member;
        } else {
            // The element's version "1.0" and permalink "p" would show here if the digest were
            // checked after the first assignments.
            EXPECT_EQ(ServerFields(description), before) << c.member;
            EXPECT_EQ(DescriptionErrors(log), std::vector<std::string>{logPrefix + badSha256})
                << c.member;
        }
    }
}

// A component's digest is read like its other members: a damaged one fails the element, and the
// components read before it stay.
TEST(AddResourceServerInfoTest, ComponentSha256IsLowerCasedOrFailsTheElement) {
    CapturedLog log("description=debug");
    ProductDescription description = Described("MYSKU", "Local");
    // The third digest is two digits short. The fourth component is complete, but reading stops at
    // the third, so it must not appear in the result.
    const std::string element = R"({"product_sku": "MYSKU", "permalink": "p", "version": "2.5",
        "resources_site_link": "s", "components": [
        {"permalink": "a", "checksum": "c", "hash": "h", "kind": "plain", "size": 1},
        {"permalink": "b", "checksum": "c", "hash": "h", "kind": "upper", "size": 1,
         "sha256": ")" + upperSha256 +
                                R"("},
        {"permalink": "c", "checksum": "c", "hash": "h", "kind": "short", "size": 1,
         "sha256": ")" + lowerSha256.substr(2) +
                                R"("},
        {"permalink": "d", "checksum": "c", "hash": "h", "kind": "after", "size": 1}]})";

    EXPECT_FALSE(description.AddResourceServerInfo(Json(element)));
    // The size is asserted before the components are indexed; a shorter list would otherwise be
    // read past its end.
    ASSERT_EQ(ComponentKinds(description), (std::vector<std::string>{"plain", "upper"}));
    EXPECT_EQ(description.components[0].sha256, "");
    EXPECT_EQ(description.components[1].sha256, lowerSha256);
    EXPECT_EQ(DescriptionErrors(log), std::vector<std::string>{logPrefix + badSha256});
}

TEST(AddResourceServerInfoTest, AcceptsOnlyItsOwnSkuOrProductId) {
    struct Case {
        const char* id;
        const char* element;
        bool accepted;
        const char* serverSku;
    };
    // The id may match either "product_sku" or "product_id", letter case included. The SKU kept is
    // the server's own even when the match came from the product id: product "1234" ends up with
    // "OTHER". The last case has no "product_id" at all, which counts as no match and not as an
    // error.
    const Case cases[] = {
        {"MYSKU", R"({"product_sku": "MYSKU"})", true, "MYSKU"},
        {"1234", R"({"product_sku": "OTHER", "product_id": 1234})", true, "OTHER"},
        {"1234", R"({"product_sku": "OTHER", "product_id": "1234"})", true, "OTHER"},
        {"mysku", R"({"product_sku": "MYSKU"})", false, ""},
        {"MYSKU", R"({"product_sku": "OTHER", "product_id": 77})", false, ""},
        {"MYSKU", R"({"product_sku": "OTHER"})", false, ""},
    };
    for (const Case& c : cases) {
        CapturedLog log("all=debug");
        ProductDescription description = Described(c.id, "Local");
        ptree element = Json(c.element);
        // The other required keys are added to each case, so a refusal can come only from the SKU
        // or the product id.
        element.put("permalink", "https://downloads.test/a.exe");
        element.put("version", "1.0");
        element.put("resources_site_link", "https://site.test/");
        const std::string before = ServerFields(description);

        EXPECT_EQ(description.AddResourceServerInfo(element), c.accepted) << c.id << c.element;
        EXPECT_EQ(description.serverSku, c.serverSku) << c.id << c.element;
        if (!c.accepted) {
            EXPECT_EQ(ServerFields(description), before) << c.id << c.element;
            // An element for another product is passed over silently, unlike a damaged one, which
            // logs an error. The log is opened for all areas to prove it.
            EXPECT_TRUE(log.Lines().empty()) << c.id << c.element;
        }
    }
}

// Each of these fails before anything is assigned, so the record stays as it was.
TEST(AddResourceServerInfoTest, RefusesAnElementWithoutARequiredKey) {
    struct Case {
        const char* localName;
        const char* element;
        const char* reason;
    };
    // The SKU is required even though the product id matches in the first case. "name" is required
    // only of a product without a local name, and "resources_site_link" only when no product page
    // is given; the last case shows that an empty page address counts as none.
    const Case cases[] = {
        {"Local", R"({"product_id": "MYSKU", "permalink": "p", "version": "1.0",
                     "resources_site_link": "s"})",
         "No such node (product_sku)"},
        {"Local", R"({"product_sku": "MYSKU", "version": "1.0", "resources_site_link": "s"})",
         "No such node (permalink)"},
        {"Local", R"({"product_sku": "MYSKU", "permalink": "p", "resources_site_link": "s"})",
         "No such node (version)"},
        {"", R"({"product_sku": "MYSKU", "permalink": "p", "version": "1.0",
                "resources_site_link": "s"})",
         "No such node (name)"},
        {"Local", R"({"product_sku": "MYSKU", "permalink": "p", "version": "1.0"})",
         "No such node (resources_site_link)"},
        {"Local", R"({"product_sku": "MYSKU", "permalink": "p", "version": "1.0",
                     "links": {"product_page": {"href": ""}}})",
         "No such node (resources_site_link)"},
    };
    for (const Case& c : cases) {
        CapturedLog log("description=debug");
        ProductDescription description = Described("MYSKU", c.localName);
        // The record is filled first: with empty fields, an element that wrongly cleared them
        // would go unnoticed.
        ASSERT_TRUE(description.AddResourceServerInfo(Json(fullElement)));
        // Filling a record without a name gave it "Server Name", so the name is set back;
        // otherwise the case that needs "name" would no longer need it.
        description.name = c.localName;
        const std::string before = ServerFields(description);

        EXPECT_FALSE(description.AddResourceServerInfo(Json(c.element))) << c.reason;
        EXPECT_EQ(ServerFields(description), before) << c.reason;
        EXPECT_EQ(DescriptionErrors(log),
                  std::vector<std::string>{logPrefix + "Parse error: " + c.reason});
    }
}

TEST(AddResourceServerInfoTest, KeepsALocalNameAndFallsBackToTheSiteLink) {
    struct Case {
        const char* localName;
        const char* links;
        const char* name;
        const char* productPage;
    };
    // The site link is used when the page is empty, when it is missing, and when "links" is a
    // plain text and not an object.
    const Case cases[] = {
        {"Local", R"({"product_page": {"href": "https://site.test/page"}})", "Local",
         "https://site.test/page"},
        {"", R"({"product_page": {"href": ""}})", "Server", "https://site.test/site"},
        {"", R"({"faq_page": {"href": "https://site.test/faq"}})", "Server",
         "https://site.test/site"},
        {"Local", R"("")", "Local", "https://site.test/site"},
    };
    for (const Case& c : cases) {
        ProductDescription description = Described("MYSKU", c.localName);
        ptree element = Json(R"({"product_sku": "MYSKU", "name": "Server", "permalink": "p",
                                 "version": "1.0", "resources_site_link": "https://site.test/site"})");
        // The value is parsed as a member of an object and then taken out, so the plain text of
        // the last case goes the same way as the objects.
        element.add_child("links",
                          Json(std::string(R"({"links": )") + c.links + "}").get_child("links"));
        ASSERT_TRUE(description.AddResourceServerInfo(element)) << c.links;
        EXPECT_EQ(description.name, c.name) << c.links;
        EXPECT_EQ(description.productPageUrl, c.productPage) << c.links;
    }
}

TEST(AddResourceServerInfoTest, SixtyFourBitRuleReadsTheLocalProperties) {
    struct Case {
        const char* properties;
        const char* version;
        const char* display;
        bool only64Bit;
        const char* expectedDisplay;
    };
    // The properties say 64-bit only through "1" or "true", or through a first version that the
    // server's version has reached: with "3.0", both 3.0 and 3.0.1 count and 2.9 does not. Either
    // is enough, so a "0" in the first does not overrule the second, and an empty first version
    // sets no limit. The suffix is left out when the display text already has "64" in it, as "x64"
    // does.
    const Case cases[] = {
        {"{}", "3.0", "Windows 10", false, "Windows 10"},
        {R"({"64bit_only": "1"})", "1.0", "Windows 10", true, "Windows 10 64 bit"},
        {R"({"64bit_only": "true"})", "1.0", "", true, " 64 bit"},
        {R"({"64bit_only": "yes"})", "1.0", "Windows 10", false, "Windows 10"},
        {R"({"64bit_only": "0", "first_64bit_only": "3.0"})", "3.0.1", "W", true, "W 64 bit"},
        {R"({"first_64bit_only": "3.0"})", "3.0.1", "Windows (64)", true, "Windows (64)"},
        {R"({"first_64bit_only": "3.0"})", "3.0", "x64", true, "x64"},
        {R"({"first_64bit_only": "3.0"})", "2.9", "Windows 10", false, "Windows 10"},
        {R"({"first_64bit_only": ""})", "3.0", "Windows 10", false, "Windows 10"},
    };
    for (const Case& c : cases) {
        ProductDescription description = Described("MYSKU", "Local");
        description.properties = Json(c.properties);
        // The element says "64bit_only" itself, and the cases that expect false show that this is
        // ignored.
        ptree element = Json(R"({"product_sku": "MYSKU", "permalink": "p",
                                 "resources_site_link": "s", "64bit_only": "1"})");
        element.put("version", c.version);
        element.put("platform_display_version", c.display);
        // Twice: the suffix is added to the server's text, never to our own earlier result.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(description.AddResourceServerInfo(element)) << c.properties;
            EXPECT_EQ(description.only64Bit, c.only64Bit) << c.properties << c.version;
            EXPECT_EQ(description.platformDisplayVersion, c.expectedDisplay)
                << c.properties << c.version;
        }
    }
}

TEST(AddResourceServerInfoTest, DownloadSizeIsADecimalNumberOrZero) {
    // What cannot be read as a whole unsigned 64-bit number becomes 0 and does not fail the
    // element, unlike the size of a component. The largest value, 18446744073709551615, is kept,
    // and one more gives 0. A negative number gives 0 too and does not wrap around to a huge size.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {R"("size": 4096,)", 4096},
        {R"("size": "4096",)", 4096},
        {R"("size": "18446744073709551615",)", 18446744073709551615u},
        {"", 0},
        {R"("size": "",)", 0},
        {R"("size": "abc",)", 0},
        {R"("size": "12abc",)", 0},
        {R"("size": 1.5,)", 0},
        {R"("size": "-5",)", 0},
        {R"("size": "18446744073709551616",)", 0},
        {R"("size": {"value": 4096},)", 0},
    };
    for (const auto& [member, expected] : cases) {
        ProductDescription description = Described("MYSKU", "Local");
        // A value that no case expects, so a 0 below was assigned and not just left from the
        // start.
        description.downloadSize = 99;
        const std::string element = std::string("{") + member +
                                    R"("product_sku": "MYSKU", "permalink": "p", "version": "1.0",
                                       "resources_site_link": "s"})";
        ASSERT_TRUE(description.AddResourceServerInfo(Json(element))) << member;
        EXPECT_EQ(description.downloadSize, expected) << member;
    }
}

TEST(AddResourceServerInfoTest, MajorVersionIsTheNumberBeforeTheFirstDot) {
    // The number is read as std::stoi reads it: leading spaces and a sign are allowed, and reading
    // stops at the first character that is no digit, so "5beta.1" gives 5. A version without a dot
    // is read whole.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"12.3.4", 12}, {"7", 7}, {" 3.1", 3}, {"+4.0", 4}, {"-1.0", -1}, {"5beta.1", 5},
    };
    for (const auto& [version, expected] : cases) {
        ProductDescription description = Described("MYSKU", "Local");
        ptree element = Json(R"({"product_sku": "MYSKU", "permalink": "p",
                                 "resources_site_link": "s"})");
        element.put("version", version);
        ASSERT_TRUE(description.AddResourceServerInfo(element)) << version;
        EXPECT_EQ(description.majorVersion, expected) << version;
    }
}

// The error leaves the call after the texts are assigned, before the SKU, the major version and
// the components are.
TEST(AddResourceServerInfoTest, UnreadableMajorVersionThrowsAfterTheTexts) {
    struct Case {
        const char* version;
        bool outOfRange;
    };
    // The first three have no digits to start from, which is std::invalid_argument. The last has
    // digits, but 99999999999 is beyond the 2147483647 that a 32-bit number holds, which is
    // std::out_of_range.
    const Case cases[] = {{"beta", false}, {".1", false}, {"", false}, {"99999999999.1", true}};
    for (const Case& c : cases) {
        CapturedLog log("description=debug");
        ProductDescription description = Described("MYSKU");
        ASSERT_TRUE(description.AddResourceServerInfo(Json(fullElement)));
        // The element is accepted through its product id and carries a different SKU, so the check
        // of serverSku below shows that the SKU had not been assigned when the error came.
        ptree element = Json(R"({"product_sku": "OTHER", "product_id": "MYSKU",
                                 "permalink": "https://downloads.test/New.exe",
                                 "resources_site_link": "https://site.test/new", "size": 7})");
        element.put("version", c.version);

        if (c.outOfRange) {
            EXPECT_THROW(description.AddResourceServerInfo(element), std::out_of_range);
        } else {
            EXPECT_THROW(description.AddResourceServerInfo(element), std::invalid_argument);
        }
        EXPECT_EQ(description.latestVersion, c.version);
        EXPECT_EQ(description.permalink, "https://downloads.test/New.exe");
        EXPECT_EQ(description.productPageUrl, "https://site.test/new");
        // The merged "10.0" is gone: an optional text that the element lacks is emptied and does
        // not keep its earlier value.
        EXPECT_EQ(description.platformMinVersion, "");
        EXPECT_EQ(description.downloadSize, 7u);
        EXPECT_EQ(description.serverSku, "MYSKU");
        EXPECT_EQ(description.majorVersion, 12);
        EXPECT_EQ(ComponentKinds(description), std::vector<std::string>{"presets"});
        // The caller gets the exception and no log line, so a caller that drops it loses the
        // reason.
        EXPECT_TRUE(DescriptionErrors(log).empty());
    }
}

TEST(AddResourceServerInfoTest, ComponentsDropIncompleteOnesAndFailOnUnreadableOnes) {
    // The message names the C++ type through typeid, whose text differs between compilers, so the
    // expected text is built the same way.
    const std::string badSize =
        "conversion of data to type \"" + std::string(typeid(std::uint64_t).name()) + "\" failed";
    struct Case {
        const char* components;
        std::vector<std::string> kinds;
        std::string reason;  // empty when the element is accepted
    };
    // An empty permalink, checksum, hash or kind drops that component alone, while a missing key
    // or an unreadable size fails the whole element and keeps the components read before it. The
    // kind "zuv" is dropped even when complete, by exact comparison, so "ZUV" and "zuv2" stay. Its
    // keys are still read first: a "zuv" without a permalink fails the element. A size of 0 is
    // accepted, and -1 is refused.
    const Case cases[] = {
        {"", {}, ""},
        {R"("components": [],)", {}, ""},
        {R"("components": [
             {"permalink": "a", "checksum": "c", "hash": "h", "kind": "presets", "size": 1},
             {"permalink": "b", "checksum": "c", "hash": "h", "kind": "zuv", "size": 1},
             {"permalink": "c", "checksum": "c", "hash": "", "kind": "empty-hash", "size": 1},
             {"permalink": "", "checksum": "c", "hash": "h", "kind": "empty-link", "size": 1},
             {"permalink": "d", "checksum": "", "hash": "h", "kind": "empty-sum", "size": 1},
             {"permalink": "e", "checksum": "c", "hash": "h", "kind": "", "size": 1},
             {"permalink": "f", "checksum": "c", "hash": "h", "kind": "ZUV", "size": "0"},
             {"permalink": "g", "checksum": "c", "hash": "h", "kind": "zuv2", "size": 1}],)",
         {"presets", "ZUV", "zuv2"},
         ""},
        {R"("components": [
             {"permalink": "a", "checksum": "c", "hash": "h", "kind": "presets", "size": 1},
             {"permalink": "b", "checksum": "c", "hash": "h", "kind": "sounds"}],)",
         {"presets"},
         "No such node (size)"},
        {R"("components": [
             {"permalink": "b", "checksum": "c", "hash": "h", "size": 1}],)",
         {},
         "No such node (kind)"},
        {R"("components": [
             {"checksum": "c", "hash": "h", "kind": "zuv", "size": 1}],)",
         {},
         "No such node (permalink)"},
        {R"("components": [
             {"permalink": "a", "checksum": "c", "hash": "h", "kind": "presets", "size": 1},
             {"permalink": "b", "checksum": "c", "hash": "h", "kind": "sounds", "size": "x"}],)",
         {"presets"},
         badSize},
        {R"("components": [
             {"permalink": "b", "checksum": "c", "hash": "h", "kind": "sounds", "size": "-1"}],)",
         {},
         badSize},
    };
    for (const Case& c : cases) {
        CapturedLog log("description=debug");
        ProductDescription description = Described("MYSKU", "Local");
        // No case expects this one back, not even those without new components or with a failing
        // first one, so the old list is emptied before the new one is read.
        description.components = {{"old", "c0", "h0", "old", 1, ""}};
        const std::string element = std::string("{") + c.components +
                                    R"("product_sku": "MYSKU", "permalink": "p",
                                       "version": "2.5", "resources_site_link": "s"})";

        EXPECT_EQ(description.AddResourceServerInfo(Json(element)), c.reason.empty())
            << c.components;
        EXPECT_EQ(ComponentKinds(description), c.kinds) << c.components;
        // Everything before the components is taken over even when one of them fails.
        EXPECT_EQ(description.serverSku, "MYSKU");
        EXPECT_EQ(description.majorVersion, 2);
        const std::vector<std::string> expectedErrors =
            c.reason.empty() ? std::vector<std::string>{}
                             : std::vector<std::string>{logPrefix + "Parse error: " + c.reason};
        EXPECT_EQ(DescriptionErrors(log), expectedErrors) << c.components;
    }
}

TEST_F(ReleaseNotesTest, DescriptionWritesNoneWithoutAResourcesFolder) {
    CapturedLog log("description=debug");
    ProductDescription description = Described("MYSKU", "Local");
    const ptree element = Json(R"({"product_sku": "MYSKU", "permalink": "p", "version": "1.0",
                                   "resources_site_link": "s",
                                   "release_notes_html": "<p>\u201CNew\u201D</p>"})");

    ASSERT_TRUE(description.AddResourceServerInfo(element));
    // Without a resources folder the notes are given up, but the element is still accepted and its
    // other fields are taken over.
    EXPECT_EQ(description.releaseNotesUrl, "");
    EXPECT_EQ(description.latestVersion, "1.0");
    // A path made from an empty resources folder would be relative and would land in the working
    // folder, which the fixture has made this one.
    EXPECT_TRUE(fs::is_empty(folder.path)) << "no temp folder in the working folder";
    EXPECT_TRUE(DescriptionErrors(log).empty());
}

TEST(AddResourceServerInfoTest, ReleaseNotesThatAreNotUtf8ThrowAndAssignNothing) {
    // These are an overlong form, a surrogate, a code point above U+10FFFF, a continuation byte on
    // its own, and sequences of three and four bytes that end one byte early.
    const char* const notes[] = {"\xC0\xAF", "a\xED\xA0\x80z", "\xF4\x90\x80\x80",
                                 "\x80",     "\xE2\x80",       "\xF0\x9F\x98"};
    for (const char* bytes : notes) {
        ProductDescription description = Described("MYSKU");
        ASSERT_TRUE(description.AddResourceServerInfo(Json(fullElement)));
        const std::string before = ServerFields(description);
        ptree element = Json(R"({"product_sku": "MYSKU", "permalink": "p", "version": "2.0",
                                 "resources_site_link": "s", "platform_min_version": "9"})");
        // The bytes are put into the tree directly, so that the code under test meets them and not
        // the JSON parser.
        element.put("release_notes_html", bytes);

        // The notes are converted before anything is assigned, so this exception, unlike the one
        // for the major version, leaves the record whole. It is not turned into a false return.
        EXPECT_THROW(description.AddResourceServerInfo(element), std::range_error);
        EXPECT_EQ(ServerFields(description), before);
    }
}

// The page is compared byte for byte, so the spaces before some of the line ends belong to the
// expected text. Two line ends and the notes follow it.
const std::string styleHeader =
    "<style type=\"text/css\"> \nh1, h2, h3, ul, li,html,p{font-family:Arial, Helvetica, "
    "sans-serif; } \nli{font-size:18px;} \nh3{font-size:20px;}\nhtml{background-color:#f7f7f7;}"
    "\np{font-size:18px;}\n</style>";

TEST_F(ReleaseNotesTest, WritesTheStyledPageWithPlainQuotationMarks) {
    // This folder does not exist yet. Its parent does, which is what lets WriteReleaseNotesFile
    // create it.
    const std::string destDir = (folder.path / "temp").string();
    const std::string notes =
        "<p>\xE2\x80\x9CNew\xE2\x80\x9D \xE2\x80\x98it\xE2\x80\x99s\xE2\x80\x99 "
        "\xC2\xAB\xC3\xA9\xC2\xBB \xE2\x80\x9E \xF0\x9F\x98\x80</p>";
    // The curly double and single quotation marks become plain ones, the apostrophe in "it's"
    // included. The angle quotes, the low quotation mark, the accented letter and the emoji must
    // come through unchanged.
    const std::string expected =
        "<p>\"New\" 'it's' \xC2\xAB\xC3\xA9\xC2\xBB \xE2\x80\x9E "
        "\xF0\x9F\x98\x80</p>";
    const fs::path file = folder.path / "temp" / "soft_MYSKU.html";

    EXPECT_EQ(WriteReleaseNotesFile(destDir, "soft", "MYSKU", notes), "file://" + file.string());
    EXPECT_EQ(ReadTextFile(file), styleHeader + "\n\n" + expected);

    // The second text is shorter than the first, so a file that was overwritten without being
    // emptied would keep the end of the old page.
    EXPECT_EQ(WriteReleaseNotesFile(destDir, "soft", "MYSKU", "<p>short</p>"),
              "file://" + file.string());
    EXPECT_EQ(ReadTextFile(file), styleHeader + "\n\n<p>short</p>");
}

TEST_F(ReleaseNotesTest, RelativeFolderResolvesAgainstTheWorkingFolder) {
    fs::create_directory("resources");
    // The folder is given as a relative path, but the address returned holds the full one, so it
    // still leads to the page after the working folder changes.
    EXPECT_EQ(WriteReleaseNotesFile("resources/temp", "firmware", "42", "<p>x</p>"),
              "file://" + (folder.path / "resources" / "temp" / "firmware_42.html").string());
    EXPECT_TRUE(fs::is_regular_file("resources/temp/firmware_42.html"));
}

TEST_F(ReleaseNotesTest, NothingIsWrittenWhereTheFolderCannotBe) {
    CapturedLog log("description=debug");
    std::ofstream("a_file") << "x";
    struct Case {
        std::string destDir;
        bool logged;
    };
    // Only the last folder of the path is ever created, so a missing parent means no page and no
    // error; "temp" alone has no parent part and is treated the same. A plain file in the folder's
    // place is also passed over quietly. Only a path that leads through a file makes the file
    // system report an error, and that one is logged.
    const Case cases[] = {
        {"temp", false},
        {(folder.path / "missing" / "temp").string(), false},
        {(folder.path / "a_file").string(), false},
        {(folder.path / "a_file" / "temp").string(), true},
    };
    for (const Case& c : cases) {
        // One log serves all the cases, so the count before the call is what tells this case's
        // error from earlier ones.
        const std::size_t errorsBefore = DescriptionErrors(log).size();
        EXPECT_EQ(WriteReleaseNotesFile(c.destDir, "soft", "MYSKU", "<p>x</p>"), "") << c.destDir;
        const std::vector<std::string> errors = DescriptionErrors(log);
        ASSERT_EQ(errors.size(), errorsBefore + (c.logged ? 1 : 0)) << c.destDir;
        if (c.logged) {
            const std::string& message = errors.back();
            const std::string tail = "\n[LOG] ## dest_dir = " + c.destDir;
            // Only the beginning and the end of the message are compared, as the text between them
            // comes from the standard library and the system.
            EXPECT_EQ(message.rfind(logPrefix + "filesystem error: ", 0), 0u) << message;
            // Without this check a shorter message would make the subtraction below wrap around,
            // and substr would throw.
            ASSERT_GE(message.size(), tail.size());
            EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
        }
    }
    // The file made at the start is the only entry left, so none of the failed calls left a folder
    // behind, "temp" in the working folder included.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator("."), fs::directory_iterator()),
              std::vector<fs::path>{"./a_file"});
}

}  // namespace
}  // namespace Velmora::UpdateManager
