/*
 * Runs searches for single products against files and registry values that the test places itself.
 * The fixture rewrites the definition file so that its folders lie below the test's folder, sets
 * the registry value and loads the scanner; the tests then add or remove files and call
 * FindProduct. A search gives a version, "unknown" for a target without one, or "not_installed".
 * The last tests cover the order in which placeholders and macros are replaced and keys that the
 * definition does not list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScannerTestSupport.h"
#include "updatemanager/src/scanner/Scanner.h"

namespace Velmora::UpdateManager {
namespace {

using namespace ScannerTests;

// The three-products file with its program-files and data folders moved into the test's
// folder, where the test may place files: <pf64> becomes <folder>\pf64 and so on. Echo Gamma's
// registry value names <folder>\Echo Gamma.
class ScannerFindTest : public ScannerTest {
protected:
    // The members below are ready when this body runs, and the base class has already made the
    // temporary folder and the registry they rely on.
    ScannerFindTest() {
        std::string text = UpdateManagerTests::ReadFile(ScannerFixture("three_products.json"));
        for (const std::string macro : {"pf64", "pf86", "data"}) {
            const std::string token = "<" + macro + ">";
            // The search goes on from the place of the replacement. The inserted text holds the
            // bare name without its brackets, so the loop does not meet the same token again.
            for (std::size_t at = text.find(token); at != std::string::npos;
                 at = text.find(token, at)) {
                // The token stands inside a JSON string, so the path must be escaped: the
                // backslash before "pf64" is written as two and read back as one.
                text.replace(at, token.size(), JsonText(temp.path.string() + "\\" + macro));
            }
        }
        PlaceText(temp / "three_products.json", text);
        registry.Set(Platform::RegistryRoot::LocalMachine, "Software\\ExampleVendor\\Echo Gamma",
                     "InstallDir", TestRegistry::PathText(gammaFolder));
        EXPECT_TRUE(scanner.Load(temp / "three_products.json"));
    }

    // Searches anew on every call, so a test can change the files between two calls and see the
    // effect.
    std::string VersionOf(const std::string& id) {
        return scanner.FindProduct({id, "soft"}).version;
    }

    // The folders that the definition's rules lead to once its macros are replaced. A file placed
    // elsewhere is not found.
    const fs::path alphaFolder = temp / "pf64" / "ExampleVendor" / "Synth Alpha";
    const fs::path betaData = temp / "data" / "OtherVendor" / "Synth Beta";
    const fs::path gammaFolder = temp / "Echo Gamma";
    Scanner scanner;
};

TEST_F(ScannerFindTest, NothingPlacedMeansNotInstalled) {
    for (const std::string id : {"synth_alpha", "142", "echo_gamma"}) {
        EXPECT_EQ(VersionOf(id), "not_installed") << id;
    }
}

TEST_F(ScannerFindTest, PlacedFilesGiveTheirVersions) {
    PlaceFile(PeFixture("version_1_2_3_4_x64.exe"), alphaFolder / "Synth Alpha.exe");
    PlaceText(alphaFolder / "unins000.exe", "");
    PlaceText(betaData / "version.json", R"({"version": "4.5.6.7"})");
    PlaceFile(PeFixture("version_1_2_40000_4_x64.exe"), gammaFolder / "x64" / "Echo Gamma.dll");

    // Captured after the fixture has loaded the definition, so the list holds the lines of the
    // three searches alone, two for each. The third stored record is synth_alpha, because the
    // products are ordered by id.
    CapturedLog log("update_manager=info");
    const ScannedProduct alpha = scanner.FindProduct({"synth_alpha", "soft"});
    EXPECT_EQ(alpha.version, "1.2.3.4");
    EXPECT_TRUE(alpha.uninstallerFound);
    EXPECT_EQ(alpha.uninstallerIndex, 0);
    EXPECT_EQ(VersionOf("142"), "4.5.6.7");
    EXPECT_EQ(VersionOf("echo_gamma"), "1.2.40000.4");
    EXPECT_EQ(LogLines(log), Texts({"info update_manager: Searching for (synth_alpha, soft)",
                                    "info update_manager: Searching for synth_alpha, Found "
                                    "Synth Alpha/1.2.3.4",
                                    "info update_manager: Searching for (142, soft)",
                                    "info update_manager: Searching for 142, Found Synth "
                                    "Beta/4.5.6.7",
                                    "info update_manager: Searching for (echo_gamma, soft)",
                                    "info update_manager: Searching for echo_gamma, Found "
                                    "Echo Gamma/1.2.40000.4"}));
    // The stored record keeps what the last search found.
    EXPECT_EQ(scanner.Products()[2].version, "1.2.3.4");
}

// Both rules of synth_alpha have a target here. The program file wins while it exists; once it is
// removed, the next rule reads 9.9 from the JSON file.
TEST_F(ScannerFindTest, PlatformRulesComeFirst) {
    PlaceFile(PeFixture("version_1_2_3_4_x64.exe"), alphaFolder / "Synth Alpha.exe");
    PlaceText(temp / "data" / "ExampleVendor" / "Synth Alpha" / "version.json",
              R"({"version": "9.9"})");
    EXPECT_EQ(VersionOf("synth_alpha"), "1.2.3.4");
    fs::remove(alphaFolder / "Synth Alpha.exe");
    EXPECT_EQ(VersionOf("synth_alpha"), "9.9");
}

// Three ways for a target to exist without a version: a program without a version resource, a JSON
// file without a "version" member, and a folder. Each must give "unknown", which differs from
// "not_installed".
TEST_F(ScannerFindTest, TargetsWithoutVersionGiveUnknown) {
    PlaceFile(PeFixture("no_version_x64.exe"), alphaFolder / "Synth Alpha.exe");
    PlaceText(betaData / "version.json", R"({"release": "4.5"})");
    // Makes a folder that bears the name of the DLL.
    fs::create_directories(gammaFolder / "x64" / "Echo Gamma.dll");
    EXPECT_EQ(VersionOf("synth_alpha"), "unknown");
    EXPECT_EQ(VersionOf("142"), "unknown");
    EXPECT_EQ(VersionOf("echo_gamma"), "unknown");
}

TEST_F(ScannerFindTest, UninstallerBelowItsMinimumVersionIsNotOffered) {
    ASSERT_TRUE(WriteVersionedCopy(PeFixture("version_1_2_3_4_x64.exe"),
                                   alphaFolder / "Synth Alpha.exe", 0x00000002, 0x00030004));
    PlaceText(alphaFolder / "unins000.exe", "");
    const ScannedProduct alpha = scanner.FindProduct({"synth_alpha", "soft"});
    EXPECT_EQ(alpha.version, "0.2.3.4");
    EXPECT_FALSE(alpha.uninstallerFound);
}

// Unlike uninstaller and preferences texts, rule paths take placeholders first, so a property
// may hold a path macro. The product's name, unique to the test, names its file in <user>.
TEST_F(ScannerTest, RulePathsTakePlaceholdersBeforePathMacros) {
    const std::string name = temp.path.filename().string();
    // The raw string is interrupted once to insert the name, which <name> in the rule then yields
    // again. The rule's path goes from "<root>\<name>.json" to "<user>\<name>.json" and then to
    // the file in the profile.
    PlaceText(temp / "definition.json", R"({"scanner": [{"sku": "s", "name": ")" + name + R"(",
        "properties": {"root": "<user>"}, "uninstaller": "<root>\\u.exe",
        "rules": [{"json": "<root>\\<name>.json"}]}]})");
    const fs::path versionFile = UserFolder() / (name + ".json");
    PlaceText(versionFile, R"({"version": "1.5"})");
    Scanner scanner;
    EXPECT_TRUE(scanner.Load(temp / "definition.json"));
    const ScannedProduct product = scanner.FindProduct({"s", "soft"});
    // Removed before the checks, because on Windows the profile lies outside the temporary folder
    // and is not cleaned up with it.
    fs::remove(versionFile);
    EXPECT_EQ(product.version, "1.5");
    // Here the macros are replaced while the text still says <root>, so the <user> that comes from
    // the property stays in the result.
    EXPECT_EQ(product.uninstallers, Texts({Native("<user>/u.exe")}));
}

// The first key has a listed id with another type, the second an unknown id. Both come back as a
// record with the key asked for and an empty name. The log shows the opening line but no result,
// even at debug level.
TEST_F(ScannerFindTest, UnlistedKeyIsNotInstalledWithoutSearching) {
    CapturedLog log("update_manager=debug");
    for (const ProductKey& key : {ProductKey{"synth_alpha", "plugin"}, ProductKey{"zzz", "soft"}}) {
        const ScannedProduct product = scanner.FindProduct(key);
        EXPECT_EQ(product.id, key.id);
        EXPECT_EQ(product.type, key.type);
        EXPECT_EQ(product.name, "");
        EXPECT_EQ(product.version, "not_installed");
    }
    EXPECT_EQ(LogLines(log), Texts({"info update_manager: Searching for (synth_alpha, plugin)",
                                    "info update_manager: Searching for (zzz, soft)"}));
}

}  // namespace
}  // namespace Velmora::UpdateManager
