/*
 * Checks the rule that reads a folder from a registry value, adds a sub-folder and a file name,
 * and takes the version from that file's resource. The fixture places the files and registry
 * values once for each test; a table then runs one lookup per row and compares the result, the
 * version and whether the target exists. A last test looks at the log lines and at a root that the
 * finder does not support.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ScannerTestSupport.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"

namespace Velmora::UpdateManager {
namespace {

using namespace ScannerTests;

// Ends in a separator, so that a case only has to append the name of the value.
const std::string echoGamma = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ExampleVendor\\Echo Gamma\\";

using Platform::RegistryRoot;

// Registry values as installers leave them, naming folders of the test's own.
class RegKeyFinderTest : public ScannerTest {
protected:
    RegKeyFinderTest() {
        const fs::path vendor = temp / "Program Files" / "ExampleVendor";
        PlaceFile(PeFixture("version_1_2_3_4_x64.exe"),
                  vendor / "Echo Gamma" / "x64" / "Echo Gamma.dll");
        PlaceFile(PeFixture("version_1_2_40000_4_x64.exe"),
                  vendor / "Echo Gamma" / "Echo Gamma.dll");
        // Has the usual file name but no version resource, so a lookup reaches an existing target
        // and still finds no version.
        PlaceFile(PeFixture("no_version_x64.exe"),
                  vendor / "No Version" / "x64" / "Echo Gamma.dll");
        const fs::path legacy = temp / "Program Files (x86)" / "ExampleVendor" / "Legacy Tool";
        PlaceFile(PeFixture("version_1_2_40000_4_x64.exe"), legacy / "legacy.exe");
        const fs::path alpha = temp / "users" / "player" / "Synth Alpha";
        PlaceFile(PeFixture("version_1_2_3_4_x86.exe"), alpha / "synth.exe");

        const std::string gammaFolder = TestRegistry::PathText(vendor / "Echo Gamma");
        // The same folder spelled another way, for example "z:/tmp/t" for "Z:\tmp\t". It must lead
        // to the same file as InstallDir.
        std::string lowerDriveWithSlashes = gammaFolder;
        lowerDriveWithSlashes[0] = static_cast<char>(std::tolower(lowerDriveWithSlashes[0]));
        std::replace(lowerDriveWithSlashes.begin(), lowerDriveWithSlashes.end(), '\\', '/');

        const std::string gammaKey = "Software\\ExampleVendor\\Echo Gamma";
        const auto machine = RegistryRoot::LocalMachine;
        registry.Set(machine, gammaKey, "InstallDir", gammaFolder);
        registry.Set(machine, gammaKey, "NoVersionDir",
                     TestRegistry::PathText(vendor / "No Version"));
        // Only the part below the test's folder changes its case; the files on disk keep the mixed
        // case they were placed with. A file system that tells case apart therefore needs a search
        // that ignores it.
        registry.Set(
            machine, gammaKey, "UpperCaseDir",
            TestRegistry::PathText(temp.path) + "\\PROGRAM FILES\\EXAMPLEVENDOR\\ECHO GAMMA");
        registry.Set(machine, gammaKey, "SlashDir", lowerDriveWithSlashes);
        // Names the same folder as InstallDir, so the value's type alone makes the difference in
        // the lookup.
        registry.Set(machine, gammaKey, "ExpandDir", gammaFolder,
                     TestRegistry::Type::ExpandableString);
        registry.Set(machine, gammaKey, "EmptyDir", "");
        // Stored below Wow6432Node, while the table asks for the key without that node. The lookup
        // has to turn to the 32-bit view by itself.
        registry.Set(machine, "Software\\Wow6432Node\\ExampleVendor\\Legacy Tool", "InstallDir",
                     TestRegistry::PathText(legacy));
        // Written to the machine's classes and looked up through HKEY_CLASSES_ROOT.
        registry.Set(machine, "Software\\Classes\\EchoGamma.Document", "InstallDir", gammaFolder);
        registry.Set(RegistryRoot::CurrentUser, "Software\\ExampleVendor\\Synth Alpha",
                     "InstallDir", TestRegistry::PathText(alpha));
    }
};

// A target that exists without a version is told apart from one that is missing: both return
// false, but only the first sets targetExists. An expandable string, an empty string and a key
// written with "/" count as not found, even where the folder they would lead to exists.
TEST_F(RegKeyFinderTest, FollowsTheRegistryValueToAVersionResource) {
    const struct {
        const char* what;
        std::string key;
        std::string fileName;
        std::string subFolder;
        bool found;
        std::string version;
        bool targetExists;
    } cases[] = {
        {"file in a sub-folder", echoGamma + "InstallDir", "Echo Gamma.dll", "x64", true, "1.2.3.4",
         true},
        {"no sub-folder", echoGamma + "InstallDir", "Echo Gamma.dll", "", true, "1.2.40000.4",
         true},
        {"root and names in lower case",
         "hkey_local_machine\\software\\examplevendor\\echo gamma\\installdir", "Echo Gamma.dll",
         "x64", true, "1.2.3.4", true},
        {"sub-folder with \\ inside", echoGamma + "InstallDir", "Echo Gamma.dll",
         "..\\Echo Gamma\\x64", true, "1.2.3.4", true},
        {"only in the 32-bit view",
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\ExampleVendor\\Legacy Tool\\InstallDir", "legacy.exe", "",
         true, "1.2.40000.4", true},
        {"folder and rule parts in another case", echoGamma + "UpperCaseDir", "echo gamma.DLL",
         "X64", true, "1.2.3.4", true},
        {"drive letter in lower case, / between folders", echoGamma + "SlashDir", "Echo Gamma.dll",
         "x64", true, "1.2.3.4", true},
        {"the classes root", "HKEY_CLASSES_ROOT\\EchoGamma.Document\\InstallDir", "Echo Gamma.dll",
         "x64", true, "1.2.3.4", true},
        {"current user", "HKEY_CURRENT_USER\\Software\\ExampleVendor\\Synth Alpha\\InstallDir",
         "synth.exe", "", true, "1.2.3.4", true},
        {"file without version", echoGamma + "NoVersionDir", "Echo Gamma.dll", "x64", false,
         "before", true},
        {"missing file", echoGamma + "InstallDir", "Other.dll", "x64", false, "before", false},
        {"expandable string", echoGamma + "ExpandDir", "Echo Gamma.dll", "x64", false, "before",
         false},
        {"empty string", echoGamma + "EmptyDir", "Echo Gamma.dll", "x64", false, "before", false},
        {"missing value", echoGamma + "Nope", "Echo Gamma.dll", "x64", false, "before", false},
        {"key written with /", "HKEY_LOCAL_MACHINE/SOFTWARE/ExampleVendor/Echo Gamma/InstallDir",
         "Echo Gamma.dll", "x64", false, "before", false},
        {"no separator at all", "HKEY_LOCAL_MACHINE", "Echo Gamma.dll", "x64", false, "before",
         false},
    };
    for (const auto& c : cases) {
        // A marker that no file carries: rows that fail expect it back, which shows that a failed
        // lookup leaves the caller's version alone.
        std::string version = "before";
        // Starts as the opposite of what the row expects, so a row passes only if the finder
        // writes the flag, also when it fails.
        bool targetExists = !c.targetExists;
        const bool found =
            RegKeyVersionFinder(c.key, c.fileName, c.subFolder).FindVersion(version, targetExists);
        EXPECT_EQ(found, c.found) << c.what;
        EXPECT_EQ(version, c.version) << c.what;
        EXPECT_EQ(targetExists, c.targetExists) << c.what;
    }
}

// Both lookups share their output variables. The first one finds its file, so the check after the
// second shows that a refused root clears targetExists as well.
TEST_F(RegKeyFinderTest, LogsTheFoundVersionAndForeignRoots) {
    CapturedLog log("update_manager=debug,external=debug");
    std::string version;
    bool targetExists = false;
    EXPECT_TRUE(RegKeyVersionFinder(echoGamma + "InstallDir", "Echo Gamma.dll", "x64")
                    .FindVersion(version, targetExists));
    EXPECT_FALSE(RegKeyVersionFinder("HKEY_USERS\\S-1-5-18\\Software\\X\\Dir", "x.dll", "")
                     .FindVersion(version, targetExists));
    EXPECT_FALSE(targetExists);
    // The found item is logged with "/" before the value's name, although the rule was written
    // with a backslash. The line end inside the second message stays, because LogLines strips only
    // trailing ones.
    EXPECT_EQ(LogLines(log),
              Texts({"debug update_manager: RegKeyVersion: Found version 1.2.3.4 for item "
                     "HKEY_LOCAL_MACHINE\\SOFTWARE\\ExampleVendor\\Echo Gamma/InstallDir",
                     "error external: Reg Key is none of {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "
                     "HKEY_CLASSES_ROOT}\n The registrykey could not be resolved."}));
}

}  // namespace
}  // namespace Velmora::UpdateManager
