#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <vector>

#include "ZipExtractionTestSupport.h"
#include "platform/files/file_links.h"
#include "platform/files/lock_file.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/Environment.h"
#include "updatemanager/src/install/MoveJournal.h"
#include "updatemanager/src/install/WorkFolder.h"

// A ZIP move into "Product" that a killed run left halfway, as its journal and its folders stand
// on the disk, and what the next start makes of it.
namespace Velmora::UpdateManager::ZipTests {

// Writes a file, making the folders on its way.
inline void Put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    WriteFile(file, content);
}

class MoveJournalTest : public testing::Test {
protected:
    void SetUp() override {
        // POSIX finds the local application data here; Windows in the Wine prefix.
        TestSupport::SetEnvironmentVariableForTest("XDG_DATA_HOME", (folder / "data").string());
        root = *WorkFoldersRoot();
        HalfDoneMove(7);
    }

    // On Windows the updater's folder is the Wine prefix's, shared with the other suites.
    void TearDown() override {
        std::error_code ignored;
        for (const fs::path& made : works) {
            fs::remove_all(made, ignored);
            fs::remove(fs::path(made) += ".lock", ignored);
        }
    }

    // The move "move-<number>" in a folder of its own beside the product's user documents.
    // The plan: a.txt replaced, then a new folder sub with a new file, then b.txt new and
    // c.txt replacing; killed after sub/d.txt, so b.txt and c.txt are still staged.
    void HalfDoneMove(int number) {
        const std::string name = "move-" + std::to_string(number);
        const fs::path base = folder / std::to_string(number);
        product = base / "Product";
        documents = base / "Documents";
        work = root / name;
        works.push_back(work);
        fs::create_directories(work);
        for (const auto& [file, content] : oldTree) Put(product / file, content);
        for (const auto& [file, content] : documentsTree) Put(documents / file, content);
        // As the updater writes it: the folder itself, whatever link leads there.
        Platform::SystemError unresolved;
        product = *Platform::ResolvedPath(product, unresolved);
        staging = product / ("." + name + ".unpacking");
        backup = product / ("." + name + ".replaced");
        fs::create_directories(staging);
        fs::create_directories(backup);
        fs::create_directories(staging / "sub");  // staged folders stay, as the move leaves them
        Put(staging / "b.txt", "new b");
        Put(staging / "c.txt", "new c");
        fs::rename(product / "a.txt", backup / KeptFileName(0));
        Put(product / "a.txt", "new a");
        Put(product / "sub" / "d.txt", "new d");
        WriteJournal(Journal("moving", product));
    }

    static std::string Journal(const std::string& state, const fs::path& destination,
                               const std::string& plan = R"([
            {"path": "a.txt", "kind": "replacing file", "index": "0"},
            {"path": "sub", "kind": "folder", "index": "1"},
            {"path": "sub/d.txt", "kind": "new file", "index": "2"},
            {"path": "b.txt", "kind": "new file", "index": "3"},
            {"path": "c.txt", "kind": "replacing file", "index": "4"}])") {
        std::ostringstream text;
        text << R"({"state": ")" << state << R"(", "destination": )"
             << std::quoted(destination.u8string()) << R"(, "destinationCreated": "no", "plan": )"
             << plan << "}";
        return text.str();
    }

    void WriteJournal(const std::string& text) const { Put(work / "journal", text); }

    // The product's files, without the move's own folders.
    Tree Files() const {
        Tree files;
        for (const auto& [name, content] : TreeOf(product)) {
            if (name.rfind(".move-", 0) != 0 && content != "<folder>") files[name] = content;
        }
        return files;
    }

    void Sweep() const { SweepAbandonedWorkFolders(FinishAbandonedMove); }

    bool Extract(const std::string& archiveBytes) const {
        WriteFile(folder / "update.zip", archiveBytes);
        std::ifstream stream(folder / "update.zip", std::ios::binary);
        return ExtractZip(stream, product);
    }

    const Tree oldTree = {{"a.txt", "old a"}, {"c.txt", "old c"}, {"keep.txt", "mine"}};
    const Tree documentsTree = {{"0", "letter"}, {"4", "photo"}, {"notes.txt", "notes"}};

    TestSupport::SavedEnvironmentVariable savedDataHome{"XDG_DATA_HOME"};
    CapturedLog log{"install=debug"};
    UpdateManagerTests::TempFolder folder;
    fs::path root;
    fs::path product;
    fs::path documents;
    // Where the updater puts them: the journal's folder in its own, the two inside the product's.
    fs::path work;
    std::vector<fs::path> works;
    fs::path staging;
    fs::path backup;
};

}  // namespace Velmora::UpdateManager::ZipTests
