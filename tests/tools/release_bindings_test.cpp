/*
 * Checks that a file signed for one release cannot be published as another. The fixture writes a
 * catalog, SignedFile creates the files it names with a chosen binding, and Run starts the
 * server's entry point with or without an export. The test first signs two files wrongly and
 * expects refusals, then signs them again correctly in the same folder and expects the export to
 * succeed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "tests/support/TestCertificates.h"
#include "tests/support/TestSigning.h"
#include "tests/tools/ResourcesServerTestSupport.h"
#include "tools/resources-server/Run.h"
#include "trust/release_binding.h"

namespace ResourcesServerTests {
namespace {

using Velmora::ResourcesServer::RunResourcesServer;
using Velmora::Trust::ReleaseBinding;

// A product's file is matched against its sku and version, a component's against its kind and
// hash, here "Effects" and "h1".
const std::string kCatalog = R"({ "products": [
  { "type": "soft", "sku": "DEMO", "name": "Demo", "version": "2.0",
    "installer": "files/demo.sh",
    "components": [ { "kind": "Effects", "hash": "h1", "file": "files/effects.zip" } ] },
  { "type": "soft", "sku": "OTHER", "name": "Other", "version": "1.5",
    "installer": "files/other.sh" },
  { "type": "firmware", "sku": "DEMO", "name": "Firmware", "version": "9.0",
    "installer": "files/firmware.bin" } ] })";

class ReleaseBindingsTest : public testing::Test {
protected:
    // The firmware file is written without a signature and stays so, which makes it the one that
    // draws a warning. The other three files must be created through SignedFile before Run.
    ReleaseBindingsTest() {
        std::filesystem::create_directories(folder / "files");
        WriteFile(folder / "catalog.json", kCatalog);
        WriteFile(folder / "files/firmware.bin", RandomBody(300, 3));
    }

    // Writes the file anew before signing, so a second call for the same name replaces the earlier
    // signature. The name's length seeds the content: 7, 8 and 11 here, so the three files differ.
    void SignedFile(const std::string& name, const ReleaseBinding& binding) {
        const std::filesystem::path file = folder / "files" / name;
        WriteFile(file, RandomBody(2000, static_cast<unsigned>(name.size())));
        // A failed ASSERT leaves this helper but not the calling test, which goes on.
        ASSERT_TRUE(TestSupport::SignForTests(file, TestSupport::SignerKeyFile(),
                                              TestSupport::SignerCertificateFile(), "", binding));
    }

    // Runs the server on the catalog, exporting it when `exportTo` is given; its exit code.
    int Run(const std::optional<std::filesystem::path>& exportTo) {
        std::vector<std::string> arguments{"--catalog", folder.path.string()};
        if (exportTo) {
            arguments.insert(arguments.end(),
                             {"--export", exportTo->string(), "--base-url", "http://127.0.0.1"});
        }
        // Keeps the messages of the latest run alone, so that the test can compare the whole text;
        // `out` goes on collecting.
        err.str("");
        return RunResourcesServer(arguments, out, err);
    }

    TempFolder folder;
    std::ostringstream out;
    std::ostringstream err;
};

// Files signed for another release than the catalog publishes them as are refused, one line each,
// at start and at export; files bound to nothing are only warned about.
TEST_F(ReleaseBindingsTest, FilesSignedForAnotherReleaseAreNotPublished) {
    SignedFile("demo.sh", {"DEMO", "2.0.0"});  // the same version, written longer
    SignedFile("other.sh", {"OTHER", "1.4"});
    SignedFile("effects.zip", {"Effects", "h0"});
    const std::filesystem::path exported = folder / "exported";

    EXPECT_EQ(Run(exported), 1);
    EXPECT_FALSE(std::filesystem::exists(exported));
    // The exact text also fixes the order: the warning comes first although its product is last in
    // the catalog, and demo.sh is not mentioned at all.
    EXPECT_EQ(err.str(),
              "resources-server: warning: firmware DEMO 9.0: files/firmware.bin is signed for no "
              "particular release, not for DEMO 9.0; the updater will not use it\n"
              "resources-server: refused: soft DEMO 2.0, component: files/effects.zip is signed "
              "for Effects h0, not for Effects h1\n"
              "resources-server: refused: soft OTHER 1.5: files/other.sh is signed for OTHER 1.4, "
              "not for OTHER 1.5\n");
    // Without an export an accepted catalog would be served until a signal, so this call returns
    // because of the refusal.
    EXPECT_EQ(Run(std::nullopt), 1);
    EXPECT_NE(err.str().find("refused: soft OTHER 1.5"), std::string::npos);

    SignedFile("other.sh", {"OTHER", "1.5"});
    SignedFile("effects.zip", {"Effects", "h1"});
    // The firmware file is still bound to nothing, so this also shows that a warning alone does
    // not fail the export.
    EXPECT_EQ(Run(exported), 0);
    EXPECT_EQ(err.str().find("refused"), std::string::npos) << err.str();
    EXPECT_TRUE(std::filesystem::exists(exported / "files" / "files" / "other.sh"));
}

}  // namespace
}  // namespace ResourcesServerTests
