// The Windows program under Wine for users whose folders are named in any script or lie deep:
// the Downloads folder moved (as users move it, through their shell folder settings) under
// "Zoë 张三 Ñandú" or to a path of over 260 characters, and a product installed under such a
// folder that gets awkward arguments. The update completes and the product gets its arguments
// byte for byte.
#include <fstream>

#include "platform/windows_text_posix.h"
#include "tests/app/WineEndToEnd.h"

namespace {

using namespace UpdaterWineEndToEnd;

const std::string unusualName = "Zo\u00eb \u5f20\u4e09 \u00d1and\u00fa";
const char shellFolders[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char downloadsId[] = "{374DE290-123F-4565-9164-39C4925E467B}";

// A name in the script of the user's language, and a folder deep enough that the files in it
// have paths of more than 260 characters.
std::vector<std::filesystem::path> UnusualPlaces(const std::filesystem::path& base) {
    return {base / unusualName, base / std::string(150, 'l') / std::string(140, 'm')};
}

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

class WinePathsTest : public UpdaterWineEndToEndTest,
                      public testing::WithParamInterface<std::size_t> {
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

    // How the program at `path` was started: its arguments after its own path, which it may see
    // in the long form ("\\?\" first) when it was started by that.
    std::vector<std::string> ArgumentsOf(const std::filesystem::path& path) const {
        std::vector<std::string> started = StartedWith(path);
        if (started.empty()) return {"(not started)"};
        const std::string own = WindowsPath(path);
        EXPECT_TRUE(started[0] == own || started[0] == "\\\\?\\" + own) << started[0];
        return std::vector<std::string>(started.begin() + 1, started.end());
    }
};

TEST_P(WinePathsTest, UpdateCompletesInAnUnusualDownloadsFolder) {
    const std::filesystem::path place = UnusualPlaces(folder.path)[GetParam()];
    MoveDownloadsTo(place);
    Publish(SignedInstaller(0));
    EXPECT_EQ(RunUpdater({"my arg"}), 0);
    EXPECT_TRUE(InstallerRan());
    EXPECT_EQ(ArgumentsOf(place / "setup.exe"),
              (std::vector<std::string>{"/VERYSILENT", "/NORESTART"}));
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{WindowsPath(product), "my arg"}));
    EXPECT_FALSE(std::filesystem::exists(place / "setup.exe"));
    EXPECT_FALSE(std::filesystem::exists(downloads / "setup.exe"));
}

TEST_P(WinePathsTest, ProductInAnUnusualFolderGetsItsArgumentsByteForByte) {
    const std::filesystem::path place = UnusualPlaces(folder.path)[GetParam()];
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
    WaitUntil([&] {
        std::error_code missing;
        return std::filesystem::file_size(productRecord, missing) > 0 && !missing;
    });
    EXPECT_EQ(ArgumentsOf(product), arguments);
}

INSTANTIATE_TEST_SUITE_P(Places, WinePathsTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return info.param == 0 ? "NonAsciiName" : "LongPath";
                         });

}  // namespace
