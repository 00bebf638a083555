#include <gtest/gtest.h>

#include <string>

#include "ScannerTestSupport.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"

namespace Velmora::UpdateManager {
namespace {

using namespace ScannerTests;

// A prefix whose registry file Wine itself wrote: a string saved as UTF-16 bytes, and folders
// on drive C:, which the prefix links to its drive_c folder.
class WineRegistryFileTest : public ScannerTest {
protected:
    WineRegistryFileTest() {
        TestSupport::SetEnvironmentVariableForTest("WINEPREFIX", prefix.string());
        PlaceFile(ScannerFixture("prefix") / "system.reg", prefix / "system.reg");
        fs::create_directories(prefix / "drive_c");
        fs::create_directory(prefix / "dosdevices");
        fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
        PlaceFile(PeFixture("version_1_2_3_4_x64.exe"), prefix / "drive_c" / "Program Files" /
                                                            "ExampleVendor" / "Echo Gamma" / "x64" /
                                                            "Echo Gamma.dll");
    }

    const fs::path prefix = temp / "wine";
};

TEST_F(WineRegistryFileTest, FindsFoldersOnTheDrivesOfThePrefix) {
    for (const char* value : {"InstallDir", "HexDir"}) {
        std::string version;
        bool targetExists = false;
        EXPECT_TRUE(
            RegKeyVersionFinder(
                "HKEY_LOCAL_MACHINE\\SOFTWARE\\ExampleVendor\\Echo Gamma\\" + std::string(value),
                "Echo Gamma.dll", "x64")
                .FindVersion(version, targetExists))
            << value;
        EXPECT_EQ(version, "1.2.3.4") << value;
        EXPECT_TRUE(targetExists) << value;
    }
}

// Windows shows the user's classes over the machine's in the classes root; the prefix's files
// keep the two apart, so the POSIX backend merges them itself.
TEST_F(ScannerTest, UsersClassHidesTheMachines) {
    PlaceFile(PeFixture("version_1_2_3_4_x64.exe"), temp / "user" / "x.dll");
    PlaceFile(PeFixture("version_1_2_40000_4_x64.exe"), temp / "machine" / "x.dll");
    const std::string key = "Software\\Classes\\EchoGamma.Document";
    registry.Set(Platform::RegistryRoot::LocalMachine, key, "InstallDir",
                 TestRegistry::PathText(temp / "machine"));
    registry.Set(Platform::RegistryRoot::CurrentUser, key, "InstallDir",
                 TestRegistry::PathText(temp / "user"));
    std::string version;
    bool targetExists = false;
    EXPECT_TRUE(
        RegKeyVersionFinder("HKEY_CLASSES_ROOT\\EchoGamma.Document\\InstallDir", "x.dll", "")
            .FindVersion(version, targetExists));
    EXPECT_EQ(version, "1.2.3.4");
}

}  // namespace
}  // namespace Velmora::UpdateManager
