/*
 * Checks how KnownFolder and SystemDriveRoot pick folders on POSIX systems from HOME, the XDG
 * variables, the user-dirs.dirs file and SystemDrive. The fixture makes a home folder under the
 * temporary folder, and each test then changes only the variable or file that it is about before
 * asking for a folder. The environment belongs to the whole process, so these tests cannot run
 * side by side in threads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/system/known_folders.h"
#include "tests/support/SavedVariable.h"

namespace Velmora::Platform {
namespace {

// Points HOME and XDG_CONFIG_HOME at a fresh folder for the duration of a test.
class KnownFoldersTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart. Tests within one
        // process share the path, so the removal in TearDown is what gives the next test an empty
        // home.
        home =
            std::filesystem::temp_directory_path() / ("known_folders_" + std::to_string(getpid()));
        std::filesystem::create_directories(home / ".config");
        setenv("HOME", home.c_str(), 1);
        // A value inherited from the desktop session would send the lookup to the real user's
        // user-dirs.dirs instead of the one under home.
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    void WriteUserDirs(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on file before a
        // test calls KnownFolder.
        std::ofstream(file) << text;
    }

    // Members are constructed before SetUp and destroyed after TearDown, so these bracket the
    // changes made to the five variables.
    TestSupport::SavedVariable savedHome{"HOME"};
    TestSupport::SavedVariable savedConfigHome{"XDG_CONFIG_HOME"};
    TestSupport::SavedVariable savedDataHome{"XDG_DATA_HOME"};
    TestSupport::SavedVariable savedStateHome{"XDG_STATE_HOME"};
    TestSupport::SavedVariable savedSystemDrive{"SystemDrive"};
    std::filesystem::path home;
};

TEST_F(KnownFoldersTest, UserFoldersFallBackToHomeSubfolders) {
    EXPECT_EQ(KnownFolder(KnownFolderKind::Downloads), home / "Downloads");
    EXPECT_EQ(KnownFolder(KnownFolderKind::Desktop), home / "Desktop");
    EXPECT_EQ(KnownFolder(KnownFolderKind::Documents), home / "Documents");
    EXPECT_EQ(KnownFolder(KnownFolderKind::UserProfile), home);
}

TEST_F(KnownFoldersTest, UserFoldersComeFromUserDirsFile) {
    // Once the C++ escapes are resolved, the download line holds T\"l\\chargements/, which must
    // come out as T"l\chargements: one backslash taken off each pair and the final slash dropped.
    // The relative documents entry is refused, so that folder falls back to its place under home.
    WriteUserDirs(home / ".config" / "user-dirs.dirs",
                  "# written by the desktop\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                  "XDG_DOWNLOAD_DIR=\"/data/T\\\"l\\\\chargements/\"\n"
                  "XDG_DOCUMENTS_DIR=\"relative/not/allowed\"\n");
    EXPECT_EQ(KnownFolder(KnownFolderKind::Desktop), home / "Bureau");
    EXPECT_EQ(KnownFolder(KnownFolderKind::Downloads), "/data/T\"l\\chargements");
    EXPECT_EQ(KnownFolder(KnownFolderKind::Documents), home / "Documents");
}

TEST_F(KnownFoldersTest, ConfigHomeMovesTheUserDirsFile) {
    const std::filesystem::path config = home / "elsewhere";
    WriteUserDirs(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/DL\"\n");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(KnownFolder(KnownFolderKind::Downloads), home / "DL");
}

TEST_F(KnownFoldersTest, HomeWithTrailingSeparatorsIsTrimmed) {
    setenv("HOME", (home.string() + "//").c_str(), 1);
    // A path that ends in a separator has an extra empty last element and compares unequal to
    // home, so this fails unless the separators are really trimmed.
    EXPECT_EQ(KnownFolder(KnownFolderKind::UserProfile), home);
}

TEST_F(KnownFoldersTest, LocalDataAndStateAreTheirBaseFoldersWhenAbsolute) {
    const struct {
        KnownFolderKind kind;
        const char* variable;
        const char* value;  // nullptr: not set
        std::filesystem::path expected;
    } cases[] = {
        {KnownFolderKind::LocalAppData, "XDG_DATA_HOME", nullptr, home / ".local" / "share"},
        {KnownFolderKind::LocalAppData, "XDG_DATA_HOME", "/srv/data", "/srv/data"},
        {KnownFolderKind::LocalAppData, "XDG_DATA_HOME", "relative/data",
         home / ".local" / "share"},
        {KnownFolderKind::LocalAppData, "XDG_DATA_HOME", "", home / ".local" / "share"},
        {KnownFolderKind::LocalState, "XDG_STATE_HOME", nullptr, home / ".local" / "state"},
        {KnownFolderKind::LocalState, "XDG_STATE_HOME", "/srv/state", "/srv/state"},
        {KnownFolderKind::LocalState, "XDG_STATE_HOME", "relative", home / ".local" / "state"},
    };
    for (const auto& c : cases) {
        // An absent variable and an empty one are separate rows with the same result; setenv
        // cannot express the first, as it needs a string.
        if (c.value == nullptr) {
            unsetenv(c.variable);
        } else {
            setenv(c.variable, c.value, 1);
        }
        EXPECT_EQ(KnownFolder(c.kind), c.expected)
            << c.variable << "=" << (c.value ? c.value : "unset");
    }
}

TEST_F(KnownFoldersTest, MachineFoldersHaveFixedPlaces) {
    EXPECT_EQ(KnownFolder(KnownFolderKind::ProgramData), "/var/lib");
    EXPECT_EQ(KnownFolder(KnownFolderKind::ProgramFilesX86), "/opt");
    EXPECT_EQ(KnownFolder(KnownFolderKind::ProgramFilesX64), "/opt");
}

TEST_F(KnownFoldersTest, WithoutSystemDriveTheRootIsTheFileSystemsRoot) {
    setenv("SystemDrive", "", 1);
    EXPECT_EQ(SystemDriveRoot(), "/");
    unsetenv("SystemDrive");
    EXPECT_EQ(SystemDriveRoot(), "/");
}

}  // namespace
}  // namespace Velmora::Platform
