/*
 * Checks the registry lookups that read the text files of a Wine prefix. Each fixture test begins
 * with an empty temporary folder named by WINEPREFIX, fills it with sample files or writes
 * system.reg itself, and then queries. A value that is missing, malformed, too long or of another
 * type is expected to come back as no value, which differs from an empty text. The last two tests
 * cover the prefix in the home folder and the way from a stored Windows path to a file on disk.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "platform/system/registry.h"
#include "tests/support/SavedVariable.h"

namespace {

namespace fs = std::filesystem;
using Velmora::Platform::QueryStringValue;
using Velmora::Platform::RegistryRoot;
using Velmora::Platform::RegistryTextToPath;
using Velmora::Platform::RegistryView;

// Registry files written the way Wine writes them, one folder per prefix architecture.
const fs::path registryFixtures = fs::path(SOURCE_DIR) / "tests" / "fixtures" / "registry";

using TestSupport::SavedVariable;

// A Wine prefix of its own for each test, made from one fixture folder and named by
// $WINEPREFIX.
class WinePrefixTest : public ::testing::Test {
protected:
    // The two saved variables are members, so they are constructed before this changes WINEPREFIX
    // and destroyed after TearDown.
    void SetUp() override {
        // mkdtemp overwrites the six X's with the name it chose, so it needs a string that can be
        // changed.
        std::string name = (fs::temp_directory_path() / "registry_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        prefix = name;
        UsePrefix(prefix);
    }
    void TearDown() override {
        // With an error code to fill, remove_all does not throw, so a failed cleanup does not turn
        // into a test failure.
        std::error_code ignored;
        fs::remove_all(prefix, ignored);
    }

    void UsePrefix(const fs::path& folder) { setenv("WINEPREFIX", folder.c_str(), 1); }

    // Meant for one call per test: copy_file throws if the target is already there.
    void CopyFixture(const std::string& architecture) {
        for (const auto& entry : fs::directory_iterator(registryFixtures / architecture)) {
            fs::copy_file(entry.path(), prefix / entry.path().filename());
        }
    }

    SavedVariable savedPrefix{"WINEPREFIX"};
    SavedVariable savedHome{"HOME"};
    fs::path prefix;
};

// One lookup and its answer. An empty `valueName` asks for the key's default value. `what` is
// printed when the case fails.
struct QueryCase {
    const char* what;
    RegistryRoot root;
    const char* subKey;
    const char* valueName;
    RegistryView view;
    std::optional<std::string> expected;
};

const std::string echoGammaDir = "C:\\Program Files\\ExampleVendor\\Echo Gamma";

// Bits64 reads a key where it is named. Default is the 32-bit view, which looks for machine keys
// and classes in the Wow6432Node part of a 64-bit prefix. The two views therefore see different
// keys here, while the current user's Software key is the same in both.
TEST_F(WinePrefixTest, ReadsPlainStringValuesOfA64BitPrefix) {
    CopyFixture("win64");
    const RegistryRoot machine = RegistryRoot::LocalMachine;
    const RegistryView bits64 = RegistryView::Bits64;
    const RegistryView standard = RegistryView::Default;
    const QueryCase cases[] = {
        {"plain string", machine, "Software\\ExampleVendor\\Echo Gamma", "InstallDir", bits64,
         echoGammaDir},
        {"names in another case", machine, "SOFTWARE\\EXAMPLEVENDOR\\echo gamma", "installdir",
         bits64, echoGammaDir},
        {"non-ASCII key name in another case", machine, "software\\M\u00dcLLER\\tools",
         "InstallDir", bits64, "C:\\M\u00fcller Tools"},
        {"the parent key's values only", machine, "Software\\ExampleVendor", "InstallDir", bits64,
         std::nullopt},
        {"expandable string", machine, "Software\\ExampleVendor\\Echo Gamma", "DisplayVersion",
         bits64, std::nullopt},
        {"number", machine, "Software\\ExampleVendor\\Echo Gamma", "Flags", bits64, std::nullopt},
        {"binary over two lines", machine, "Software\\ExampleVendor\\Echo Gamma", "Binary", bits64,
         std::nullopt},
        {"string list", machine, "Software\\ExampleVendor\\Echo Gamma", "Languages", bits64,
         std::nullopt},
        {"missing value", machine, "Software\\ExampleVendor\\Echo Gamma", "Nope", bits64,
         std::nullopt},
        {"missing key", machine, "Software\\ExampleVendor\\Nope", "InstallDir", bits64,
         std::nullopt},
        {"key written with /", machine, "Software/ExampleVendor/Echo Gamma", "InstallDir", bits64,
         std::nullopt},
        {"quote and backslash escapes", machine, "Software\\ExampleVendor\\Texts", "Quoted", bits64,
         "say \"hi\" \\ bye"},
        {"letter and octal escapes", machine, "Software\\ExampleVendor\\Texts", "Controls", bits64,
         "a\tb\nc\x1B"
         "d"},
        {"four hex digits at most", machine, "Software\\ExampleVendor\\Texts", "Cafe", bits64,
         "Caf\u00e9de"},
        {"surrogate pair", machine, "Software\\ExampleVendor\\Texts", "Smile", bits64,
         "\U0001F600"},
        {"cut at NUL", machine, "Software\\ExampleVendor\\Texts", "EmbeddedNul", bits64, "before"},
        {"string without its closing quote", machine, "Software\\ExampleVendor\\Texts",
         "Unterminated", bits64, std::nullopt},
        {"classes root is Software\\Classes, default value", RegistryRoot::ClassesRoot, ".echo", "",
         bits64, "EchoGamma.Document"},
        {"current user", RegistryRoot::CurrentUser, "Software\\ExampleVendor\\Synth Alpha",
         "InstallDir", bits64, "/opt/ExampleVendor/Synth Alpha"},
        {"32-bit view of Software", machine, "Software\\ExampleVendor\\Legacy Tool", "InstallDir",
         standard, "C:\\Program Files (x86)\\ExampleVendor\\Legacy Tool"},
        {"64-bit view does not see Wow6432Node", machine, "Software\\ExampleVendor\\Legacy Tool",
         "InstallDir", bits64, std::nullopt},
        {"32-bit view does not see 64-bit keys", machine, "Software\\ExampleVendor\\Echo Gamma",
         "InstallDir", standard, std::nullopt},
        {"32-bit view of classes", RegistryRoot::ClassesRoot,
         "CLSID\\{6F1E7A52-3B0C-4C1D-9E2A-7D4B5C6A8E90}\\InprocServer32", "", standard,
         "C:\\Program Files (x86)\\ExampleVendor\\Echo Gamma\\echo32.dll"},
        {"current user is not redirected", RegistryRoot::CurrentUser,
         "Software\\ExampleVendor\\Synth Alpha", "InstallDir", standard,
         "/opt/ExampleVendor/Synth Alpha"},
        {"string saved as hex", machine, "Software\\ExampleVendor\\Texts", "Hex String", bits64,
         "Echo"},
        {"hex string over lines", machine, "Software\\ExampleVendor\\Texts", "Hex Over Lines",
         bits64, echoGammaDir},
        {"hex string is UTF-16LE", machine, "Software\\ExampleVendor\\Texts", "Hex Cafe", bits64,
         "Caf\u00e9"},
        {"hex string with its NUL", machine, "Software\\ExampleVendor\\Texts", "Hex Terminated",
         bits64, "Echo"},
        {"hex string without data", machine, "Software\\ExampleVendor\\Texts", "Hex Empty", bits64,
         ""},
        {"hex string with an odd last byte", machine, "Software\\ExampleVendor\\Texts", "Hex Odd",
         bits64, "Odd"},
        {"hex string that is no hex", machine, "Software\\ExampleVendor\\Texts", "Hex Malformed",
         bits64, std::nullopt},
        {"hex of another type", machine, "Software\\ExampleVendor\\Texts", "Hex Expandable", bits64,
         std::nullopt},
    };
    for (const QueryCase& c : cases) {
        EXPECT_EQ(QueryStringValue(c.root, c.subKey, c.valueName, c.view), c.expected) << c.what;
    }
}

// The two sets of classes are merged value by value, not key by key. The user has a .echo key with
// its own content type, yet the default value of .echo still comes from the machine. A user's
// value that is no plain string ends the search: the machine's value of that name is not used in
// its place.
TEST_F(WinePrefixTest, ClassesRootShowsTheUsersClassesOverTheMachines) {
    CopyFixture("win64");
    const struct {
        const char* what;
        RegistryRoot root;
        const char* subKey;
        const char* valueName;
        std::optional<std::string> expected;
    } cases[] = {
        {"only the machine's", RegistryRoot::ClassesRoot, ".echo", "", "EchoGamma.Document"},
        {"only the user's", RegistryRoot::ClassesRoot, ".synth", "", "SynthAlpha.Preset"},
        {"the user's wins", RegistryRoot::ClassesRoot, ".echo", "Content Type",
         "audio/x-echo-user"},
        {"the user's of another type hides the machine's", RegistryRoot::ClassesRoot, ".echo",
         "Shadowed", std::nullopt},
        {"the machine's own classes are its own", RegistryRoot::LocalMachine,
         "Software\\Classes\\.echo", "Content Type", "audio/x-echo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueryStringValue(c.root, c.subKey, c.valueName, RegistryView::Bits64), c.expected)
            << c.what;
    }
}

// A 32-bit prefix has no separate part for 32-bit programs, so the Default view must not look for
// one and has to find the same key.
TEST_F(WinePrefixTest, BothViewsAreOneIn32BitPrefix) {
    CopyFixture("win32");
    for (const RegistryView view : {RegistryView::Bits64, RegistryView::Default}) {
        EXPECT_EQ(QueryStringValue(RegistryRoot::LocalMachine,
                                   "Software\\ExampleVendor\\Echo Gamma", "InstallDir", view),
                  echoGammaDir);
    }
}

TEST_F(WinePrefixTest, TextsOf2048BytesOrMoreGiveNothing) {
    // A text may take 2048 bytes with its NUL: 2047 letters fit, 2048 do not.
    for (const std::size_t length : {2047, 2048}) {
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before the query. Each round replaces the file at the same path, so the lookup must not
        // answer from what it read before.
        std::ofstream(prefix / "system.reg")
            << "WINE REGISTRY Version 2\n\n[Software\\\\Long] 1700000000\n\"Text\"=\""
            << std::string(length, 'a') << "\"\n";
        const auto text = QueryStringValue(RegistryRoot::LocalMachine, "Software\\Long", "Text",
                                           RegistryView::Bits64);
        EXPECT_EQ(text.has_value(), length < 2048) << length;
    }
    // Data that does not fit the query's 4096 bytes gives nothing, even with a short text.
    std::ofstream(prefix / "system.reg")
        << "WINE REGISTRY Version 2\n\n[Software\\\\Long] 1700000000\n\"Text\"=\"short\\0"
        << std::string(2048, 'a') << "\"\n";
    // The data is "short", a NUL, 2048 letters and the closing NUL: 2055 characters, or 4110 bytes
    // as UTF-16. That is over 4096, so not even the five letters before the first NUL are
    // returned.
    EXPECT_EQ(QueryStringValue(RegistryRoot::LocalMachine, "Software\\Long", "Text",
                               RegistryView::Bits64),
              std::nullopt);
    // Saved as hex: 2047 characters and a NUL fill the query's 4096 bytes; a value with more
    // data does not fit, even when its text ends before.
    const struct {
        // `units` counts the letters before the NUL and `unitsAfterNul` those after it. The size
        // is twice their sum plus one: 2047 and 0 make 4096 bytes and fit, while 2048 and 0 or
        // 2047 and 1 make 4098 and do not.
        std::size_t units;
        std::size_t unitsAfterNul;
        bool found;
    } hexCases[] = {{2047, 0, true}, {2048, 0, false}, {2047, 1, false}};
    for (const auto& c : hexCases) {
        std::ofstream file(prefix / "system.reg");
        file << "WINE REGISTRY Version 2\n\n[Software\\\\Long] 1700000000\n\"Text\"=hex(1):";
        // One letter to a line, as two bytes with the low one first. The backslash continues the
        // value on the next line, so the reader has to join some two thousand lines.
        for (std::size_t i = 0; i < c.units; ++i) file << "61,00,\\\n  ";
        // The NUL has no comma after it, so the list is complete here and any further letters
        // bring their own comma.
        file << "00,00";
        for (std::size_t i = 0; i < c.unitsAfterNul; ++i) file << ",62,00";
        file << "\n";
        // This stream has a name and would stay open until the end of the round. Closing it puts
        // the buffered rest on disk before the query.
        file.close();
        const auto text = QueryStringValue(RegistryRoot::LocalMachine, "Software\\Long", "Text",
                                           RegistryView::Bits64);
        EXPECT_EQ(text,
                  c.found ? std::optional<std::string>(std::string(c.units, 'a')) : std::nullopt)
            << c.units << " and " << c.unitsAfterNul;
    }
}

TEST_F(WinePrefixTest, UnreadableRegistriesGiveNothing) {
    // The same query is asked of three different states of the folder, so it is run anew each
    // time.
    const auto query = [] {
        return QueryStringValue(RegistryRoot::LocalMachine, "Software\\ExampleVendor\\Echo Gamma",
                                "InstallDir", RegistryView::Bits64);
    };
    EXPECT_EQ(query(), std::nullopt) << "no system.reg";

    // Key and value are written correctly. What is missing is the line "WINE REGISTRY Version 2"
    // that has to open the file.
    std::ofstream(prefix / "system.reg")
        << "[Software\\\\ExampleVendor\\\\Echo Gamma] 1700000000\n\"InstallDir\"=\"C:\\\\x\"\n";
    EXPECT_EQ(query(), std::nullopt) << "no first line";

    // The file has to go first, because a folder cannot be created at a name that is taken by a
    // file.
    fs::remove(prefix / "system.reg");
    fs::create_directory(prefix / "system.reg");
    // On POSIX a folder can be opened for reading and fails only when it is read, so a successful
    // open is not enough to go by.
    EXPECT_EQ(query(), std::nullopt) << "a folder";
}

TEST_F(WinePrefixTest, WithoutWinePrefixReadsTheHomeFoldersPrefix) {
    fs::create_directory(prefix / ".wine");
    fs::copy_file(registryFixtures / "win64" / "system.reg", prefix / ".wine" / "system.reg");
    // SetUp has pointed the variable at the temporary folder. It must be unset for the lookup to
    // turn to the home folder, which is that same folder here, with the prefix in .wine below it.
    unsetenv("WINEPREFIX");
    setenv("HOME", prefix.c_str(), 1);
    EXPECT_EQ(QueryStringValue(RegistryRoot::LocalMachine, "Software\\ExampleVendor\\Echo Gamma",
                               "InstallDir", RegistryView::Bits64),
              echoGammaDir);
}

TEST_F(WinePrefixTest, DriveLetterPathsGoThroughDosdevicesRegardlessOfCase) {
    fs::create_directories(prefix / "drive_c" / "Program Files" / "X");
    std::ofstream(prefix / "drive_c" / "Program Files" / "X" / "x.dll") << "x";
    // Two names that differ only in case: only the exact one can be chosen.
    for (const char* name : {"M\u00fcller", "Twin", "TWIN"}) {
        fs::create_directory(prefix / "drive_c" / name);
    }
    fs::create_directory(prefix / "dosdevices");
    // The link's target is relative to the folder the link is in, so it leads from dosdevices to
    // the drive_c beside it. Its name has a small c, which a path beginning with C: must find too.
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    // The expected paths go through the link and do not resolve it to drive_c.
    const fs::path driveC = prefix / "dosdevices" / "c:";
    // Each part of a path is looked up in turn. An exact name wins, and a single name that differs
    // in case is taken as it is on disk. With both Twin and TWIN there, "twin" has no single match
    // and stays as written. After a part that is not found the rest stays as written too, so
    // "program files" below Nope is not corrected. Doubled and trailing separators disappear. A
    // drive without a link, such as D:, and text without a drive letter come back unchanged,
    // backslashes included.
    const struct {
        const char* text;
        fs::path expected;
    } cases[] = {
        {"C:\\Program Files\\X", driveC / "Program Files" / "X"},
        {"c:/Program Files/X", driveC / "Program Files" / "X"},
        {"C:\\", driveC},
        {"C:", driveC},
        {"C:\\PROGRAM FILES\\x\\X.DLL", driveC / "Program Files" / "X" / "x.dll"},
        {"C:\\m\u00dcller", driveC / "M\u00fcller"},
        {"c:\\TWIN", driveC / "TWIN"},
        {"C:\\twin\\x", driveC / "twin" / "x"},
        {"C:\\Nope\\program files", driveC / "Nope" / "program files"},
        {"C:\\Program Files\\\\X\\", driveC / "Program Files" / "X"},
        {"D:\\Games", "D:\\Games"},
        {"/opt/ExampleVendor/X", "/opt/ExampleVendor/X"},
        {"relative\\folder", "relative\\folder"},
    };
    for (const auto& c : cases) EXPECT_EQ(RegistryTextToPath(c.text), c.expected) << c.text;
    // Beyond comparing text, this follows the result through the link to a file that exists.
    EXPECT_TRUE(fs::exists(RegistryTextToPath("C:\\Program Files\\X") / "x.dll"));
}

}  // namespace
