/*
 * Checks what the scanner holds after loading a definition file: its version, its own key, the
 * product records and the log. One test reads the good three-products file in detail, one runs a
 * table of damaged or odd files, and one covers a macro that is not defined. Three outcomes have
 * to be kept apart: Load returns true, returns false, or throws, and each leaves a fixed state in
 * IsLoaded and the product list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScannerTestSupport.h"
#include "foundation/CException.h"
#include "updatemanager/src/scanner/Scanner.h"

namespace Velmora::UpdateManager {
namespace {

using namespace ScannerTests;

// Keeps the order of the stored records, so comparisons with it check the order as well as the
// content.
std::vector<std::string> Ids(const Scanner& scanner) {
    std::vector<std::string> ids;
    for (const ScannedProduct& product : scanner.Products()) ids.push_back(product.id);
    return ids;
}

class ScannerLoadTest : public ScannerTest {
protected:
    // Writes the text and returns its path for Load. Calls with the same name overwrite each
    // other, so a test that needs two files must name one of them.
    fs::path Definition(const std::string& text, const std::string& name = "definition.json") {
        PlaceText(temp / name, text);
        return temp / name;
    }
};

TEST_F(ScannerLoadTest, ThreeProductsFileGivesItsThreeRecords) {
    CapturedLog log("update_manager=info");
    Scanner scanner;
    ASSERT_TRUE(scanner.Load(ScannerFixture("three_products.json")));

    EXPECT_TRUE(scanner.IsLoaded());
    EXPECT_EQ(scanner.Version(), "3");
    EXPECT_EQ(scanner.Self().id, "suite_manager");
    EXPECT_EQ(scanner.Self().type, "soft");
    // The records are ordered by id, while the log lines below name synth_alpha first. The indexes
    // 0 to 2 used from here on depend on this order.
    ASSERT_EQ(Ids(scanner), Texts({"142", "echo_gamma", "synth_alpha"}));
    for (const ScannedProduct& product : scanner.Products()) {
        EXPECT_EQ(product.type, "soft");
        EXPECT_EQ(product.version, "not_installed");
        EXPECT_TRUE(scanner.HasProduct({product.id, "soft"}));
    }
    // A product is identified by id and type together, so a listed id with another type is not
    // found.
    EXPECT_FALSE(scanner.HasProduct({"synth_alpha", "plugin"}));

    const std::string pf64 = SystemFolderText(ProgramFilesX64);
    const std::string pf86 = SystemFolderText(ProgramFilesX86);
    const ScannedProduct& beta = scanner.Products()[0];
    EXPECT_EQ(beta.name, "Synth Beta");
    EXPECT_FALSE(beta.getResources);
    EXPECT_EQ(beta.properties.get<std::string>("vendor"), "OtherVendor");
    // Both candidates are listed in the order they are tried, with macros and placeholders
    // replaced, whether or not such a file exists.
    EXPECT_EQ(beta.uninstallers, Texts({Native(pf64 + "/OtherVendor/Synth Beta/unins000.exe"),
                                        Native(pf86 + "/OtherVendor/Synth Beta/unins000.exe")}));
    EXPECT_EQ(beta.uninstallerMinVersion, "1.0.0.0");
    EXPECT_EQ(beta.prefsPath, "");

    const ScannedProduct& gamma = scanner.Products()[1];
    EXPECT_EQ(gamma.name, "Echo Gamma");
    EXPECT_TRUE(gamma.getResources);
    EXPECT_TRUE(gamma.uninstallers.empty());
    EXPECT_EQ(gamma.uninstallerMinVersion, "");
    // The path macro in the preferences path is already replaced after loading; the folder itself
    // need not exist.
    EXPECT_EQ(gamma.prefsPath, (UserFolder() / "Documents" / "Echo Gamma").string());

    const ScannedProduct& alpha = scanner.Products()[2];
    EXPECT_EQ(alpha.name, "Synth Alpha");
    EXPECT_TRUE(alpha.getResources);
    EXPECT_EQ(alpha.uninstallers,
              Texts({Native(pf64 + "/ExampleVendor/Synth Alpha/unins000.exe"),
                     Native(pf86 + "/ExampleVendor/Synth Alpha/unins000.exe")}));
    EXPECT_EQ(alpha.uninstallerMinVersion, "1.0.0.0");
    // Loading does not look for files: this flag and the version change only through a search.
    EXPECT_FALSE(alpha.uninstallerFound);

    EXPECT_EQ(LogLines(log),
              Texts({"info update_manager: 2 scan rules to find (synth_alpha,soft)",
                     "info update_manager: 2 scan rules to find (142,soft)",
                     "info update_manager: 1 scan rules to find (echo_gamma,soft)"}));
}

// Every case loads over an earlier good file: a missing file keeps what it gave, a file that
// cannot be read leaves the scanner empty, and the rest replace it.
TEST_F(ScannerLoadTest, EachBadFileGivesItsMessageAndADefinedState) {
    const fs::path folder = temp / "folder.json";
    fs::create_directory(folder);
    const fs::path missing = temp / "missing.json";
    const std::string parseError =
        "error update_manager:  Caught exception while parsing json file ";
    const std::string notFound =
        "error update_manager: 'scanner' node not found in scanner "
        "definition file: ";
    // The product's name is empty in this message because the entries it is used for are not
    // objects and so have no name to show.
    const std::string badProduct =
        "warning update_manager: Bad scanner definition for product '': "
        "product requires product_id (int) OR sku (string).";
    const fs::path written = temp / "definition.json";
    // With the object around them the 300 arrays make 301 levels, above the limit of 256. The
    // brackets are balanced, so the depth alone makes the file fail.
    const std::string deepText =
        R"({"scanner": )" + std::string(300, '[') + std::string(300, ']') + "}";
    // Valid JSON that is padded with 2 * 1024 * 1024 = 2097152 spaces, twice the limit of 1048576
    // bytes. Only the size can make it fail.
    const std::string hugeText = R"({"scanner": [)" + std::string(2 * 1024 * 1024, ' ') + "]}";
    // A false result stands for a file that is missing or cannot be parsed. Well-formed JSON with
    // wrong content still gives true and shows its faults in the log. An invalid "self" leaves no
    // products even if the list has a good one, whereas a bad product is skipped with a warning
    // and the others, like "ok", are kept.
    const struct {
        const char* what;
        std::string text;  // written to `written` when path is empty
        fs::path path;
        bool result;
        // The beginnings of the expected lines in order; the rest of a line is not compared,
        // because it may hold the parser's own wording.
        std::vector<std::string> logStarts;
        std::vector<std::string> ids;
    } cases[] = {
        {"missing file",
         "",
         missing,
         false,
         {"warning update_manager: Could not find scanner definition file: " + missing.string()},
         {"kept"}},
        {"a folder",
         "",
         folder,
         false,
         {parseError + folder.string() + ": " + folder.string() + ": cannot open file"},
         {}},
        {"broken JSON",
         R"({"scanner": [ {"sku": "a", "name": "A"}, )",
         "",
         false,
         {parseError + written.string() + ": " + written.string() + "(1): "},
         {}},
        {"empty file", "", "", false, {parseError}, {}},
        {"deep nesting",
         deepText,
         "",
         false,
         {parseError + written.string() + ": " + written.string() +
          "(1): nested deeper than 256 levels"},
         {}},
        {"huge file",
         hugeText,
         "",
         false,
         {parseError + written.string() + ": " + written.string() +
          ": file larger than 1048576 bytes"},
         {}},
        {"no products", R"({"version": "7", "scanner": []})", "", true, {}, {}},
        {"no scanner member",
         R"({"version": "7", "macros": {"m": {}}})",
         "",
         true,
         {notFound + "No such node (scanner)"},
         {}},
        {"self with sku and product_id",
         R"({"self": {"sku": "me", "product_id": 5}, "scanner": [{"sku": "a", "name": "A"}]})",
         "",
         true,
         {notFound + "product requires product_id (int) OR sku (string)."},
         {}},
        {"wrong types everywhere",
         R"({"version": [1], "self": "me", "macros": "m", "scanner": 5})",
         "",
         true,
         {notFound + "product requires product_id (int) OR sku (string)."},
         {}},
        {"products of the wrong type",
         R"({"version": {}, "macros": [1, 2], "scanner": {"x": 5, "y": "text", "z": [1, 2],
             "ok": {"sku": "ok", "name": "Fine", "rules": "none"}}})",
         "",
         true,
         {badProduct, badProduct, badProduct},
         {"ok"}},
    };
    for (const auto& c : cases) {
        Scanner scanner;
        // Gives the scanner the product "kept" first, so the ids afterwards tell whether the
        // second load kept, emptied or replaced the earlier content.
        ASSERT_TRUE(scanner.Load(
            Definition(R"({"scanner": [{"sku": "kept", "name": "Kept"}]})", "earlier.json")));
        // Rows with a path of their own skip this: the missing file must stay missing, and the
        // folder must not be written to.
        if (c.path.empty()) PlaceText(written, c.text);
        // Starts after the first load, so that only lines of the load under test are counted.
        CapturedLog log("update_manager=warning");
        EXPECT_EQ(scanner.Load(c.path.empty() ? written : c.path), c.result) << c.what;
        // After a missing file the scanner reports that it is not loaded, although the earlier
        // products are still listed.
        EXPECT_EQ(scanner.IsLoaded(), c.result) << c.what;
        EXPECT_EQ(Ids(scanner), c.ids) << c.what;
        const std::vector<std::string> lines = LogLines(log);
        // Stops the test if the counts differ, because the loop below indexes both lists by the
        // same number.
        ASSERT_EQ(lines.size(), c.logStarts.size()) << c.what;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].substr(0, c.logStarts[i].size()), c.logStarts[i]) << c.what;
        }
    }
}

// Product "a" is valid and comes before the one with the unknown macro, so the test shows that
// records read before the error are dropped too. This error leaves Load as an exception and not as
// a false result.
TEST_F(ScannerLoadTest, UnknownMacroThrowsAndLeavesTheScannerEmpty) {
    Scanner scanner;
    const fs::path path = Definition(R"({"macros": {"std": {"type": "plugin"}},
        "scanner": [{"sku": "a", "name": "A", "macro": "std", "rules": [{"file": "/a"}]},
                    {"sku": "b", "name": "B", "macro": "nope"},
                    {"sku": "c", "name": "C"}]})");
    CapturedLog log("update_manager=warning");
    try {
        scanner.Load(path);
        FAIL() << "no exception";
    } catch (const CException& error) {
        // Searching backwards from position 0 can match only at the start, so this compares the
        // beginning of the message. What follows the bracket is left open.
        EXPECT_EQ(
            std::string(error.what()).rfind("Scanner definition file: Unknown macro nope(", 0), 0u);
    }
    EXPECT_EQ(LogLines(log),
              Texts({"error update_manager: Scanner definition file: Unknown macro nope"}));
    EXPECT_TRUE(Ids(scanner).empty());
    EXPECT_FALSE(scanner.IsLoaded());
    // Asks for the type "plugin", which the macro "std" would have given product "a".
    EXPECT_FALSE(scanner.HasProduct({"a", "plugin"}));
    EXPECT_EQ(scanner.Version(), "");
}

}  // namespace
}  // namespace Velmora::UpdateManager
