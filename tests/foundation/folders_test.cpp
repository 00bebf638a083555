/*
 * Checks the folder, path and module helpers whose results hold on every platform, then the
 * Resources singleton built on top of them. Expected paths are written with "/" and passed through
 * Native where the code under test writes native separators. The version test makes one of its own
 * inputs with WriteVersionedCopy, and the Resources test reads the log through CapturedLog to
 * check what was recorded and in which order.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "LogTestSupport.h"
#include "VersionedCopy.h"
#include "foundation/ModuleInfo.h"
#include "foundation/PathText.h"
#include "foundation/Resources.h"
#include "foundation/SystemFolders.h"
#include "tests/support/Environment.h"

namespace Velmora {
namespace {

// The text with each "/" turned into the native separator.
std::string Native(std::string text) {
    for (char& c : text) {
        // Changes nothing where "/" is already the native separator; on Windows "D:/a" becomes
        // "D:\a". The cast is needed there because the separator is a wide character.
        if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
    }
    return text;
}

TEST(SystemFolderTest, UnknownKindLeavesPathUnchanged) {
    std::string path = "untouched";
    // Numbers below and above the known kinds are refused, and a refusal must not touch the
    // output.
    EXPECT_FALSE(GetSystemFolder(8, path));
    EXPECT_FALSE(GetSystemFolder(-1, path));
    EXPECT_EQ(path, "untouched");
}

TEST(SystemFolderTest, EveryKindIsAnAbsoluteFolderWithoutTrailingSeparator) {
    // SystemDriveRoot is not in the list because its path does end in a separator, as in "D:/".
    for (const int kind : {ProgramData, ProgramFilesX86, ProgramFilesX64, Desktop, Downloads,
                           UserProfile, Documents}) {
        std::string path;
        ASSERT_TRUE(GetSystemFolder(kind, path)) << kind;
        EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << kind << " " << path;
        EXPECT_NE(path.back(), '/') << kind;
        EXPECT_NE(path.back(), '\\') << kind;
    }
}

TEST(SystemFolderTest, SystemDriveRootIsTheVariableAndASeparator) {
    TestSupport::SavedEnvironmentVariable saved("SystemDrive");
    TestSupport::SetEnvironmentVariableForTest("SystemDrive", "D:");
    std::string path;
    EXPECT_TRUE(GetSystemFolder(SystemDriveRoot, path));
    EXPECT_EQ(path, Native("D:/"));
}

// The parent is converted to native separators before it is compared; the other two results are
// compared exactly as written here.
struct PathCase {
    const char* input;
    const char* parent;
    const char* fileName;
    const char* withoutExtension;
};

TEST(PathTextTest, ReadsBothSeparatorsAndWritesNativeOnes) {
    // A trailing separator gives an empty file name, and the parent loses it too: "D:/a/b/" gives
    // "D:/a". In "a.b/c" the dot stands before the last separator, so it starts no extension, and
    // "archive.tar.gz" loses only ".gz". A path of separators alone has an empty parent.
    const PathCase cases[] = {
        {"D:/a/b/", "D:/a", "", "D:/a/b/"},
        {"D:\\x\\updater.exe", "D:/x", "updater.exe", "D:\\x\\updater"},
        {"file.txt", "", "file.txt", "file"},
        {"a.b\\c", "a.b", "c", "a.b\\c"},
        {"a.b/c", "a.b", "c", "a.b/c"},
        {"name", "", "name", "name"},
        {"/opt/app/bin/", "/opt/app", "", "/opt/app/bin/"},
        {"archive.tar.gz", "", "archive.tar.gz", "archive.tar"},
        {"\\\\//", "", "", "\\\\//"},
        {"", "", "", ""},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(GetParentFolder(c.input), Native(c.parent)) << c.input;
        EXPECT_EQ(GetFileName(c.input), c.fileName) << c.input;
        EXPECT_EQ(RemoveExtension(c.input), c.withoutExtension) << c.input;
    }
    EXPECT_EQ(RemoveExtension(GetFileName("D:\\x\\updater.exe")), "updater");
}

TEST(ModuleInfoTest, DyLibFullPathIsThisProgram) {
    const std::filesystem::path module = GetDyLibFullPath();
    EXPECT_TRUE(module.is_absolute()) << module;
    // Compares the files rather than the text, since one file can be reached by differently
    // spelled paths.
    EXPECT_TRUE(std::filesystem::equivalent(module, TestSupport::ThisProgramPath())) << module;
}

TEST(ModuleInfoTest, FileVersionStringKeepsEightBitsOfMajorAndMinor) {
    const std::string fixtures = PE_FIXTURES_DIR;
    // The process id keeps runs that happen at the same time out of each other's folder.
    const std::filesystem::path temp =
        std::filesystem::temp_directory_path() /
        ("module_info_test_" + std::to_string(TestSupport::CurrentProcessId()));
    // 256.258.3.4
    ASSERT_TRUE(WriteVersionedCopy(fixtures + "/version_1_2_3_4_x64.exe", temp / "wide.exe",
                                   0x01000102, 0x00030004));
    // The copy's major 0x0100 (256) and minor 0x0102 (258) keep only their low eight bits, giving
    // 0 and 2. The third number is not cut that way, as 40000 shows.
    const std::pair<std::string, const char*> files[] = {
        {fixtures + "/version_1_2_3_4_x64.exe", "1.2.3.4"},
        {(temp / "wide.exe").string(), "0.2.3.4"},
        {fixtures + "/version_1_2_40000_4_x64.exe", "1.2.40000.4"},
    };
    for (const auto& [file, expected] : files) {
        std::string version;
        EXPECT_TRUE(GetFileVersionString(file, version)) << file;
        EXPECT_EQ(version, expected) << file;
    }
    for (const std::string& unversioned :
         {fixtures + "/no_version_x64.exe", TestSupport::ThisProgramPath().string(),
          (temp / "missing" / "file.exe").string()}) {
        // A file without version information and a missing file both give false and leave the text
        // alone.
        std::string version = "untouched";
        EXPECT_FALSE(GetFileVersionString(unversioned, version)) << unversioned;
        EXPECT_EQ(version, "untouched");
    }
    std::filesystem::remove_all(temp);
}

TEST(ResourcesTest, RecordsProgramDataAndProductName) {
    // The capture must start before Resources is rebuilt, because the lines expected first are
    // logged while it is being made and used.
    CapturedLog captured("description=debug");
    Resources::Destroy();
    Resources* resources = Resources::Instance();
    std::string programData;
    ASSERT_TRUE(GetSystemFolder(ProgramData, programData));
    EXPECT_EQ(resources->GetProgramDataPath(), programData);
    EXPECT_EQ(resources->GetProductName(), "foundation_tests");
    // Asking for the folder before it is defined gives an empty text and logs the fourth line, at
    // error level.
    EXPECT_EQ(resources->GetResourcesFolder(), "");

    std::vector<std::string> messages;
    for (const std::string& line : captured.Lines()) messages.push_back(LineFields(line)[4]);
    const std::string module = GetDyLibFullPath();
    const std::vector<std::string> expected = {
        "[CONF] ProgramData Path : " + programData + "\n",
        "[CONF] GetDyLibFullPath filename:" + module + "\n",
        "[CONF] productname:foundation_tests\n",
        "Resources Folder not yet defined\n",
    };
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(LineFields(captured.Lines()[3])[3], "error ");
    Resources::Destroy();
}

}  // namespace
}  // namespace Velmora
