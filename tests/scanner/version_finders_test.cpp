/*
 * Checks the finders that read a version from a file's version resource or from a JSON file, and
 * the set that tries several finders in turn. Each search yields three results, which are compared
 * together with the log: whether a version was found, the version text, and whether the target
 * exists. The last one lets the set tell a product of unknown version from one that is not
 * installed. Single finders are tested first, then their combinations, with the files written to
 * the temp folder or taken from the PE fixtures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ScannerTestSupport.h"
#include "updatemanager/src/scanner/FileVersionFinder.h"
#include "updatemanager/src/scanner/JsonVersionFinder.h"
#include "updatemanager/src/scanner/VersionFinderSet.h"

namespace Velmora::UpdateManager {
namespace {

using namespace ScannerTests;

struct Outcome {
    bool found;
    std::string version;
    bool targetExists;
};

// The version starts as "before" so that a finder which leaves it alone can be told from one that
// writes an empty text. The existence flag starts false, so false may mean set or untouched.
Outcome Search(const VersionFinder& finder) {
    Outcome outcome{false, "before", false};
    outcome.found = finder.FindVersion(outcome.version, outcome.targetExists);
    return outcome;
}

// The description is added to each check because the callers run through tables, where the line
// number alone would not name the case.
void ExpectOutcome(const Outcome& actual, const Outcome& expected, const std::string& what) {
    EXPECT_EQ(actual.found, expected.found) << what;
    EXPECT_EQ(actual.version, expected.version) << what;
    EXPECT_EQ(actual.targetExists, expected.targetExists) << what;
}

class VersionFinderTest : public ScannerTest {
protected:
    fs::path Json(const std::string& name, const std::string& text) {
        PlaceText(temp / name, text);
        return temp / name;
    }
};

// A program without a version resource and a folder both count as existing targets, and neither
// logs anything or touches the version.
TEST_F(VersionFinderTest, FileFinderReadsTheVersionResource) {
    fs::create_directory(temp / "folder");
    const struct {
        fs::path path;
        Outcome expected;
        std::vector<std::string> log;
    } cases[] = {
        {PeFixture("version_1_2_3_4_x64.exe"),
         {true, "1.2.3.4", true},
         {"debug update_manager: FileVersion: Found version 1.2.3.4 for item " +
          PeFixture("version_1_2_3_4_x64.exe").string()}},
        {PeFixture("no_version_x64.exe"), {false, "before", true}, {}},
        {temp / "folder", {false, "before", true}, {}},
        {temp / "missing.exe", {false, "before", false}, {}},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps its lines apart, and the debug level is needed to see
        // the line of a successful find.
        CapturedLog log("update_manager=debug");
        ExpectOutcome(Search(FileVersionFinder(c.path)), c.expected, c.path.string());
        EXPECT_EQ(LogLines(log), c.log) << c.path;
    }
}

// A number is accepted as its text, so 3 gives "3". An empty or object version is not found but
// still overwrites the text with "", while a missing member or an unreadable file leaves "before".
TEST_F(VersionFinderTest, JsonFinderReadsTheVersionMember) {
    const fs::path good = Json("good.json", R"({"name": "x", "version": "2.1.0.5"})");
    const fs::path broken = Json("broken.json", R"({"version": "2.1")");
    // At 200000 bytes this stays under the size limit, so it is the depth limit of 256 that
    // refuses it.
    const fs::path deep = Json("deep.json", std::string(100000, '[') + std::string(100000, ']'));
    // The warning names the file with "/" separators, the reader's message as it opened it.
    const std::string warning = "warning update_manager: Bad json syntax in file '";
    // A path that exists but cannot be read, such as the temp folder itself, gives a warning; a
    // missing file is an ordinary result and logs nothing.
    const struct {
        fs::path path;
        Outcome expected;
        std::vector<std::string> log;
    } cases[] = {
        {good,
         {true, "2.1.0.5", true},
         {"debug update_manager: JsonVersion: Found version 2.1.0.5 for item " + good.string()}},
        {Json("number.json", R"({"version": 3})"),
         {true, "3", true},
         {"debug update_manager: JsonVersion: Found version 3 for item " +
          (temp / "number.json").string()}},
        {Json("empty.json", R"({"version": ""})"), {false, "", true}, {}},
        {Json("object.json", R"({"version": {"major": 2}})"), {false, "", true}, {}},
        {Json("other.json", R"({"name": "x"})"),
         {false, "before", true},
         {warning + (temp / "other.json").generic_string() + "': No such node (version)"}},
        {broken,
         {false, "before", true},
         {warning + broken.generic_string() + "': " + broken.string() +
          "(1): expected '}' or ','"}},
        {deep,
         {false, "before", true},
         {warning + deep.generic_string() + "': " + deep.string() +
          "(1): nested deeper than 256 levels"}},
        {temp.path,
         {false, "before", true},
         {warning + temp.path.generic_string() + "': " + temp.path.string() +
          ": cannot open file"}},
        {temp / "missing.json", {false, "before", false}, {}},
    };
    for (const auto& c : cases) {
        CapturedLog log("update_manager=debug");
        ExpectOutcome(Search(JsonVersionFinder(c.path)), c.expected, c.path.string());
        EXPECT_EQ(LogLines(log), c.log) << c.path;
    }
}

TEST_F(VersionFinderTest, JsonFinderRefusesFilesOverOneMebibyte) {
    // The padding alone is 1048576 bytes, so the 18 bytes of JSON push the file over the limit.
    // Trailing spaces are valid JSON, which leaves the size as the only reason to refuse it.
    const std::string padding(1024 * 1024, ' ');
    const fs::path large = Json("large.json", R"({"version": "1.0"})" + padding);
    CapturedLog log("update_manager=warning");
    ExpectOutcome(Search(JsonVersionFinder(large)), {false, "before", true}, large.string());
    EXPECT_EQ(LogLines(log),
              Texts({"warning update_manager: Bad json syntax in file '" + large.generic_string() +
                     "': " + large.string() + ": file larger than 1048576 bytes"}));
}

// The set stops at the first finder that succeeds. Otherwise it reports "unknown" if a target
// existed and "not_installed" if none did, and a missing target later in the list does not undo an
// earlier existing one. An empty version written by a finder is kept and not turned into
// "unknown".
TEST_F(VersionFinderTest, SetSettlesOnTheFirstVersionOrUnknownOrNotInstalled) {
    const fs::path noVersion = PeFixture("no_version_x64.exe");
    const fs::path missing = temp / "missing.exe";
    const fs::path json = Json("version.json", R"({"version": "2.1.0.5"})");
    const fs::path emptyJson = Json("empty.json", R"({"version": ""})");
    const fs::path brokenJson = Json("broken.json", "{");
    // The broken JSON doubles as a probe: running its finder logs a warning, so 0 warnings in
    // "later finders not run" proves that it was skipped.
    const struct {
        const char* what;
        std::vector<std::pair<char, fs::path>> finders;  // 'f' file, 'j' JSON
        Outcome expected;
        int warnings;
    } cases[] = {
        {"no finders", {}, {false, "not_installed", false}, 0},
        {"targets missing",
         {{'f', missing}, {'j', temp / "missing.json"}},
         {false, "not_installed", false},
         0},
        {"a target without version",
         {{'f', noVersion}, {'f', missing}},
         {false, "unknown", true},
         0},
        {"second finder finds", {{'f', noVersion}, {'j', json}}, {true, "2.1.0.5", true}, 0},
        {"later finders not run",
         {{'f', PeFixture("version_1_2_3_4_x64.exe")}, {'j', brokenJson}},
         {true, "1.2.3.4", true},
         0},
        {"bad JSON counts as a target", {{'j', brokenJson}}, {false, "unknown", true}, 1},
        {"empty JSON version stays", {{'j', emptyJson}, {'f', missing}}, {false, "", true}, 0},
    };
    for (const auto& c : cases) {
        // The set takes ownership of its finders, so the table holds only kinds and paths and each
        // case builds its own.
        VersionFinderSet set;
        for (const auto& [kind, path] : c.finders) {
            if (kind == 'f') {
                set.Add(std::make_unique<FileVersionFinder>(path));
            } else {
                set.Add(std::make_unique<JsonVersionFinder>(path));
            }
        }
        CapturedLog log("update_manager=debug");
        ExpectOutcome(Search(set), c.expected, c.what);
        const std::vector<std::string> lines = LogLines(log);
        // Must stop the test here, as back() below is undefined on an empty vector.
        ASSERT_FALSE(lines.empty()) << c.what;
        const auto warnings =
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("warning", 0) == 0; });
        EXPECT_EQ(warnings, c.warnings) << c.what;
        // Comparing two truth values checks both directions: the closing line must be there after
        // a failed search and must not be there after a successful one.
        EXPECT_EQ(lines.back() ==
                      "debug update_manager: VersionFinderSet: Didn't find any version number.",
                  !c.expected.found)
            << c.what;
    }
}

}  // namespace
}  // namespace Velmora::UpdateManager
