#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../foundation/LogTestSupport.h"
#include "../foundation/VersionedCopy.h"
#include "../updatemanager/TestFiles.h"
#include "TestRegistry.h"
#include "foundation/SystemFolders.h"
#include "tests/support/Environment.h"

namespace ScannerTests {

namespace fs = std::filesystem;

// The PE images that PeFixtures.cmake builds, e.g. "version_1_2_3_4_x64.exe".
inline fs::path PeFixture(const std::string& name) { return fs::path(PE_FIXTURES_DIR) / name; }

inline fs::path ScannerFixture(const std::string& name) {
    return fs::path(SCANNER_FIXTURES_DIR) / name;
}

// Copies source to destination, making the folders on the way.
inline void PlaceFile(const fs::path& source, const fs::path& destination) {
    fs::create_directories(destination.parent_path());
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
}

inline void PlaceText(const fs::path& destination, const std::string& text) {
    fs::create_directories(destination.parent_path());
    UpdateManagerTests::WriteFile(destination, text);
}

using Texts = std::vector<std::string>;

// Each log line as "level channel: message", without the padding and the line end.
inline std::vector<std::string> LogLines(CapturedLog& log) {
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines()) {
        std::vector<std::string> fields = LineFields(line);
        for (std::string& field : fields) field.erase(field.find_last_not_of(" \n") + 1);
        lines.push_back(fields[3] + " " + fields[2] + ": " + fields[4]);
    }
    return lines;
}

// The folder of the given kind as the scanner's path macros name it.
inline std::string SystemFolderText(int kind) {
    std::string folder;
    EXPECT_TRUE(Velmora::GetSystemFolder(kind, folder)) << kind;
    return folder;
}

// The folder that "<user>" names: the user's profile. Tests that write there pick names of
// their own and remove what they wrote.
inline fs::path UserFolder() { return SystemFolderText(Velmora::UserProfile); }

// The text with each "/" turned into the native separator, as the scanner writes paths.
inline std::string Native(std::string text) {
    for (char& c : text) {
        if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
    }
    return text;
}

// A text in the quotes of a JSON file.
inline std::string JsonText(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Each test gets a folder of its own and a registry that forgets what the test wrote. On POSIX
// $HOME is that folder, so that "<user>" lies there too.
class ScannerTest : public ::testing::Test {
protected:
    ScannerTest() { TestSupport::SetEnvironmentVariableForTest("HOME", temp.path.string()); }

    TestSupport::SavedEnvironmentVariable savedHome{"HOME"};
    UpdateManagerTests::TempFolder temp;
    TestRegistry registry{temp.path};
};

}  // namespace ScannerTests
