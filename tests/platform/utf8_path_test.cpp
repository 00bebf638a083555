/*
 * Converts names between UTF-8 text and filesystem paths and checks that nothing is lost, first in
 * memory and then on disk. The disk test creates a folder and a file under each unusual name, then
 * lists the folder and reopens the file through converted paths, so a name altered on the way
 * shows up as a wrong listing or missing content.
 */
#include "platform/text/utf8_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/Environment.h"

namespace Velmora::Platform {
namespace {

// Names a user may well have: accented Latin, Chinese, a character beyond 16 bits.
const std::string unusualNames[] = {"Zo\u00eb \u5f20\u4e09 \u00d1and\u00fa", "\U0001F600 smile",
                                    "plain"};

TEST(Utf8PathTest, TextsAndPathsConvertBothWaysExactly) {
    EXPECT_EQ(PathFromUtf8(unusualNames[0]).u16string(), u"Zo\u00eb \u5f20\u4e09 \u00d1and\u00fa");
    // The character beyond 16 bits must become the surrogate pair D83D DE00.
    EXPECT_EQ(PathFromUtf8(unusualNames[1]).u16string(), u"\U0001F600 smile");
    for (const std::string& text :
         {std::string(), unusualNames[0], "C:\\Users\\" + unusualNames[0] + "\\Downloads\\",
          "/home/" + unusualNames[1] + "/x.exe"}) {
        EXPECT_EQ(PathToUtf8(PathFromUtf8(text)), text);
    }
}

// A file made under the name is found, listed and read under the same name.
TEST(Utf8PathTest, FilesKeepTheirNamesOnDisk) {
    // The process id keeps test programs running at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("utf8_path_test_" + std::to_string(TestSupport::CurrentProcessId()));
    std::filesystem::create_directories(folder);
    for (const std::string& name : unusualNames) {
        SCOPED_TRACE(name);
        const std::filesystem::path file =
            folder / PathFromUtf8(name) / PathFromUtf8(name + ".txt");
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the content is written
        // before the read below.
        std::ofstream(file, std::ios::binary) << name;

        std::vector<std::string> listed;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
            listed.push_back(PathToUtf8(entry.path().filename()));
        }
        EXPECT_EQ(listed, std::vector<std::string>{name + ".txt"});
        std::ifstream in(PathFromUtf8(PathToUtf8(file)), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), name);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Velmora::Platform
