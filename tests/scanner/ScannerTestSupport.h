#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../foundation/LogTestSupport.h"
#include "../updatemanager/TestFiles.h"
#include "tests/support/SavedVariable.h"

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

using TestSupport::SavedVariable;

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

// A home folder of its own ($HOME, so "<user>" lies inside it) holding a Wine prefix
// ($WINEPREFIX) with the scanner fixture's registry and drive C: at prefix/drive_c.
class ScannerTest : public ::testing::Test {
protected:
    ScannerTest() {
        setenv("HOME", home.path.c_str(), 1);
        setenv("WINEPREFIX", prefix.c_str(), 1);
        for (const char* file : {"system.reg", "user.reg"}) {
            PlaceFile(ScannerFixture("prefix") / file, prefix / file);
        }
        fs::create_directories(driveC);
        fs::create_directory(prefix / "dosdevices");
        fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    }

    SavedVariable savedHome{"HOME"};
    SavedVariable savedPrefix{"WINEPREFIX"};
    UpdateManagerTests::TempFolder home;
    const fs::path prefix = home / "prefix";
    const fs::path driveC = prefix / "drive_c";
};

}  // namespace ScannerTests
