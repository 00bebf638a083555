/*
 * Builds a small Wine prefix inside the test's folder and keeps the test's registry values in its
 * two text files. The constructor makes the prefix, points WINEPREFIX at it and writes both files
 * without values. Each Set adds a record to the list in memory and then rewrites both files from
 * the whole list, so the files on disk match the list after every call. PathText gives paths on
 * drive Z:, which the constructor links to the root of the file system.
 */
#include <algorithm>
#include <fstream>
#include <vector>

#include "TestRegistry.h"
#include "tests/support/Environment.h"

namespace ScannerTests {

namespace fs = std::filesystem;
using Velmora::Platform::RegistryRoot;

namespace {

struct StoredValue {
    RegistryRoot root;
    std::string subKey;
    std::string name;
    std::string text;
    TestRegistry::Type type;
};

// A name or text in the quotes of a registry file.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Sorting keeps the values of one key together, as the file needs them.
void WriteFile(const fs::path& file, const std::string& root,
               const std::vector<const StoredValue*>& values) {
    // Opening the stream truncates the file, so every call must pass the complete list for that
    // root and not just the new value.
    std::ofstream out(file, std::ios::binary);
    out << "WINE REGISTRY Version 2\n;; All keys relative to " << root << "\n\n#arch=win64\n";
    std::string key;
    for (const auto* value : values) {
        std::string escapedKey;
        for (const char c : value->subKey) escapedKey += c == '\\' ? "\\\\" : std::string(1, c);
        // A section header is written only when the key differs from the one before it, which is
        // why equal keys must be neighbours. The comparison starts from an empty text, so a value
        // needs a non-empty subKey to get a header.
        if (escapedKey != key) {
            out << "\n[" << escapedKey << "] 1700000000\n";
            key = escapedKey;
        }
        out << Quoted(value->name) << "="
            << (value->type == TestRegistry::Type::ExpandableString ? "str(2):" : "")
            << Quoted(value->text) << "\n";
    }
}

}  // namespace

struct TestRegistry::State {
    fs::path prefix;
    // Built together with State, before the constructor body changes WINEPREFIX, so it sees the
    // value from before the test.
    TestSupport::SavedEnvironmentVariable savedPrefix{"WINEPREFIX"};
    std::vector<StoredValue> values;
};

// Drive Z: shows the whole file system, as in a prefix that Wine made.
TestRegistry::TestRegistry(const fs::path& folder) : state(std::make_unique<State>()) {
    state->prefix = folder / "prefix";
    fs::create_directories(state->prefix / "dosdevices");
    fs::create_directory_symlink("/", state->prefix / "dosdevices" / "z:");
    TestSupport::SetEnvironmentVariableForTest("WINEPREFIX", state->prefix.string());
    WriteFile(state->prefix / "system.reg", "\\\\Machine", {});
    WriteFile(state->prefix / "user.reg", "\\\\User\\\\S-1-5-21-0-0-0-1000", {});
}

TestRegistry::~TestRegistry() = default;

void TestRegistry::Set(RegistryRoot root, const std::string& subKey, const std::string& name,
                       const std::string& text, Type type) {
    state->values.push_back({root, subKey, name, text, type});
    // These pointers into state->values hold because the list does not grow again before both
    // files are written.
    std::vector<const StoredValue*> machine;
    std::vector<const StoredValue*> user;
    for (const StoredValue& value : state->values) {
        (value.root == RegistryRoot::CurrentUser ? user : machine).push_back(&value);
    }
    for (auto* list : {&machine, &user}) {
        // A stable sort leaves the values of one key in the order of their Set calls. Keys are
        // compared with case, so two spellings of a key make two sections.
        std::stable_sort(list->begin(), list->end(),
                         [](const auto* a, const auto* b) { return a->subKey < b->subKey; });
    }
    WriteFile(state->prefix / "system.reg", "\\\\Machine", machine);
    WriteFile(state->prefix / "user.reg", "\\\\User\\\\S-1-5-21-0-0-0-1000", user);
}

std::string TestRegistry::PathText(const fs::path& path) {
    // For example "/tmp/t/Echo Gamma" becomes "Z:\tmp\t\Echo Gamma".
    std::string text = "Z:" + fs::absolute(path).string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

}  // namespace ScannerTests
