/*
 * Runs the resources server in-process against a series of broken catalogs and checks that each
 * one stops it with a message that names the fault. The rows of kBadCatalogs pair a catalog text
 * with a fragment of the expected message. The test builds a folder for each row, asks for an
 * export and then looks at three things: exit code, error text and missing output. What the rows
 * share is one script in a second folder, the target of the link that leads out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/tools/ResourcesServerTestSupport.h"
#include "tools/resources-server/Run.h"

namespace ResourcesServerTests {
namespace {

using Velmora::ResourcesServer::RunResourcesServer;

// Plain pointers suffice because the rows hold string literals, which live as long as the program.
struct BadCatalog {
    const char* name;
    // Null and an empty text would differ: null skips the write altogether, while an empty text
    // would still create a catalog.json to be parsed.
    const char* catalog;  // nullptr: no catalog.json at all
    // Compared as a substring, so the surrounding wording is free. The fragments do fix that
    // products and components are counted from 1.
    const char* message;  // part of what the program says
};

// Each catalog is bad in one way only; the rest of it is valid.
const BadCatalog kBadCatalogs[] = {
    {"missing file", nullptr, "cannot read"},
    {"invalid JSON", R"({ "products": [ )", "invalid JSON"},
    {"top level not an object", R"([1, 2])", "top level must be a JSON object"},
    {"products not an array", R"({ "products": {} })", R"("products" must be a JSON array)"},
    {"product not an object", R"({ "products": [ "DEMO" ] })", "product 1 must be a JSON object"},
    {"missing version",
     R"({ "products": [ { "type": "soft", "sku": "DEMO", "name": "Demo",
          "installer": "files/demo.sh" } ] })",
     R"(product 1: missing member "version")"},
    {"version with a leading zero",
     R"({ "products": [ { "type": "soft", "sku": "DEMO", "name": "Demo", "version": "2.05",
          "installer": "files/demo.sh" } ] })",
     R"(product 1: "version" must be N.N, N.N.N or N.N.N.N)"},
    {"sku with a separator",
     R"({ "products": [ { "type": "soft", "sku": "A;B", "name": "Demo", "version": "2.0",
          "installer": "files/demo.sh" } ] })",
     R"(product 1: "sku" must be non-empty)"},
    {"installer not there",
     R"({ "products": [ { "type": "soft", "sku": "DEMO", "name": "Demo", "version": "2.0",
          "installer": "files/missing.sh" } ] })",
     R"(product 1: file "files/missing.sh" does not exist)"},
    {"absolute path",
     R"({ "products": [ { "type": "soft", "sku": "DEMO", "name": "Demo", "version": "2.0",
          "installer": "/etc/hostname" } ] })",
     R"(path "/etc/hostname" must be relative)"},
    {"path climbing out",
     R"({ "products": [ { "type": "soft", "sku": "DEMO", "name": "Demo", "version": "2.0",
          "installer": "files/../../outside.sh" } ] })",
     "leaves the catalog folder"},
    {"symbolic link pointing outside",
     R"({ "products": [ { "type": "soft", "sku": "DEMO", "name": "Demo", "version": "2.0",
          "installer": "files/escape.sh" } ] })",
     R"(path "files/escape.sh" leads outside the catalog folder)"},
    {"release notes not there",
     R"({ "products": [ { "type": "soft", "sku": "DEMO", "name": "Demo", "version": "2.0",
          "installer": "files/demo.sh", "release_notes": "notes.html" } ] })",
     R"(file "notes.html" does not exist)"},
    {"component without hash",
     R"({ "products": [ { "type": "soft", "sku": "DEMO", "name": "Demo", "version": "2.0",
          "installer": "files/demo.sh",
          "components": [ { "kind": "Effects", "file": "files/demo.sh" } ] } ] })",
     R"(product 1, component 1: missing member "hash")"},
    {"same SKU twice in one type",
     R"({ "products": [
          { "type": "soft", "sku": "DEMO", "name": "Demo", "version": "2.0",
            "installer": "files/demo.sh" },
          { "type": "soft", "sku": "NEW", "id": "DEMO", "name": "New", "version": "1.0",
            "installer": "files/demo.sh" } ] })",
     R"("DEMO" names more than one product of type "soft")"},
};

// The export mode loads the catalog exactly like serving does, but returns instead of waiting for
// a signal when a bad case is wrongly accepted.
TEST(CatalogErrorsTest, ABadCatalogIsNamedAndStopsTheStart) {
    // Declared before the loop so that the link's target exists in each round. Were it gone, the
    // link row could be refused for a missing file instead of for leaving the folder.
    TempFolder outside;
    WriteFile(outside / "outside.sh", "#!/bin/sh\n");
    for (const BadCatalog& bad : kBadCatalogs) {
        // A new folder for each row keeps a catalog.json or an export of an earlier row from
        // deciding the result of a later one.
        TempFolder folder;
        std::filesystem::create_directories(folder / "files");
        // The installer that the otherwise valid rows name. Without it they would have a second
        // fault, and the message might be about that one.
        WriteFile(folder / "files/demo.sh", "#!/bin/sh\n");
        // Two rows leave the folder in different ways. "files/../../outside.sh" goes one level
        // down and two up, which shows in the text of the path; "files/escape.sh" looks harmless
        // and shows its target only when the link is followed.
        std::filesystem::create_symlink(outside / "outside.sh", folder / "files/escape.sh");
        if (bad.catalog) WriteFile(folder / "catalog.json", bad.catalog);

        std::ostringstream out;
        std::ostringstream err;
        const int exitCode =
            RunResourcesServer({"--catalog", folder.path.string(), "--export",
                                (folder / "out").string(), "--base-url", "http://cdn.invalid"},
                               out, err);

        EXPECT_NE(exitCode, 0) << bad.name;
        // Printing the whole error text on failure shows which other fault was reported first.
        EXPECT_NE(err.str().find(bad.message), std::string::npos) << bad.name << ": " << err.str();
        // The refusal has to come before anything is written, the output folder itself included.
        EXPECT_FALSE(std::filesystem::exists(folder / "out")) << bad.name;
    }
}

}  // namespace
}  // namespace ResourcesServerTests
