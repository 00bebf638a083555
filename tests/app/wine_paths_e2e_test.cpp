// The Windows program under Wine for users whose folders are named in any script or lie deep:
// the Downloads folder moved (as users move it, through their shell folder settings) under
// "Zoë 张三 Ñandú" or to a path of over 260 characters, and a product installed under such a
// folder that gets awkward arguments: the update completes and the product gets its arguments
// byte for byte. (Wine cannot start programs at long paths; see below.)
#include <fstream>

#include "platform/text/windows_text_posix.h"
#include "tests/app/WineEndToEnd.h"

namespace {

using namespace UpdaterWineEndToEnd;

const std::string unusualName = "Zo\u00eb \u5f20\u4e09 \u00d1and\u00fa";
const char shellFolders[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char downloadsId[] = "{374DE290-123F-4565-9164-39C4925E467B}";

// UTF-16 (little-endian, with its mark), as the registry editor reads any character.
void WriteUtf16File(const std::filesystem::path& file, const std::string& text) {
    std::u16string wide = {u'\ufeff'};
    for (std::size_t pos = 0; pos < text.size();) {
        Velmora::Platform::AppendUtf16(wide, Velmora::Platform::DecodeUtf8(text, pos));
    }
    std::ofstream out(file, std::ios::binary);
    for (const char16_t unit : wide)
        out.put(static_cast<char>(unit & 0xFF)).put(static_cast<char>(unit >> 8));
}

class WinePathsTest : public UpdaterWineEndToEndTest {
protected:
    void TearDown() override {
        UpdaterWineEndToEndTest::TearDown();
        // Back to where a new prefix has it.
        Quietly(std::string("wine reg add '") + shellFolders + "' /v '" + downloadsId +
                "' /t REG_EXPAND_SZ /d '%USERPROFILE%\\Downloads' /f");
    }

    // The user's Downloads folder from now on, as the system's own settings name it.
    void MoveDownloadsTo(const std::filesystem::path& place) {
        std::filesystem::create_directories(place);
        std::string escaped;
        for (const char c : WindowsPath(place)) escaped += c == '\\' ? "\\\\" : std::string(1, c);
        const std::filesystem::path settings = folder / "downloads.reg";
        WriteUtf16File(settings, "Windows Registry Editor Version 5.00\r\n\r\n[" +
                                     std::string(shellFolders) + "]\r\n\"" + downloadsId + "\"=\"" +
                                     escaped + "\"\r\n");
        ASSERT_EQ(Quietly("wine regedit /S '" + settings.string() + "'"), 0);
    }

    // Version 2.0 installs silently, from a copy of its download, and the product starts again.
    void ExpectTheUpdateCompletes() {
        Publish(SignedInstaller(0));
        EXPECT_EQ(RunUpdater({"my arg"}), 0);
        EXPECT_TRUE(InstallerRan());
        EXPECT_EQ(ArgumentsOfCopyRun(folder / "setup.exe"),
                  (std::vector<std::string>{"/VERYSILENT", "/NORESTART"}));
        EXPECT_EQ(Relaunched(), (std::vector<std::string>{WindowsPath(product), "my arg"}));
    }
};

TEST_F(WinePathsTest, UpdateCompletesInADownloadsFolderNamedInAnyScript) {
    const std::filesystem::path place = folder.path / unusualName;
    MoveDownloadsTo(place);
    ExpectTheUpdateCompletes();
    EXPECT_FALSE(std::filesystem::exists(place / "setup.exe"));
    EXPECT_FALSE(std::filesystem::exists(downloads / "setup.exe"));
}

// Wine 8 names no known folder of MAX_PATH characters or more, and cannot start a program whose
// path is that long, in any form (its CreateProcessW copies the path into a buffer of that size):
// the long form the updater passes to Windows is shown by the platform tests' table. Here a
// Downloads folder just short of the limit holds an installer whose path passes it: it is
// downloaded and verified there, and runs from its copy in a run folder of its own.
TEST_F(WinePathsTest, InstallerDownloadedToAPathBeyondMaxPathIsInstalled) {
    const std::filesystem::path deep = folder.path / std::string(150, 'l');
    const std::filesystem::path place = deep / std::string(250 - WindowsPath(deep).size(), 'm');
    MoveDownloadsTo(place);
    ASSERT_GT(WindowsPath(place / "setup.exe").size(), 260u);
    ExpectTheUpdateCompletes();
    EXPECT_FALSE(std::filesystem::exists(place / "setup.exe"));
}

TEST_F(WinePathsTest, ProductInAFolderNamedInAnyScriptGetsItsArgumentsByteForByte) {
    const std::filesystem::path place = folder.path / unusualName;
    std::filesystem::create_directories(place);
    product = place / "product.exe";
    productRecord = place / "product.exe.args";
    WriteProgram(product, "exit 0\n");
    Publish(SignedInstaller(0));
    const std::vector<std::string> arguments = {unusualName,
                                                "say \"h\u00e9llo\" \U0001F600",
                                                "C:\\" + unusualName + "\\",
                                                "a\\\\b\\\\",
                                                "",
                                                "--name=\u5f20\u4e09"};
    EXPECT_EQ(RunUpdater(arguments), 0);
    EXPECT_TRUE(InstallerRan());
    std::vector<std::string> expected = {WindowsPath(product)};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(Relaunched(), expected);
}

}  // namespace
