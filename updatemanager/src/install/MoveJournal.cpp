#include "updatemanager/src/install/MoveJournal.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "foundation/CLog.h"
#include "platform/files/durable_file.h"
#include "platform/files/file_read.h"
#include "platform/files/file_rename.h"
#include "platform/files/private_folder.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/install/HeldFileRetry.h"
#include "updatemanager/src/install/InstallerRunFolder.h"
#include "updatemanager/src/install/UnpackPathGuard.h"

namespace Velmora::UpdateManager {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

namespace {

const std::string journalPrefix = "move-";
const std::string journalExtension = ".journal";
const std::string markExtension = ".lock";
const std::string stateUnpacking = "unpacking";
const std::string stateMoving = "moving";
const std::string stateDone = "done";
// A plan of some hundred thousand files still fits; anything larger is not a journal of ours.
constexpr std::size_t maxJournalSize = 64 * 1024 * 1024;

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, "install"); }

fs::path WithExtension(const fs::path& base, const std::string& extension) {
    fs::path path = base;
    return path += Platform::PathFromUtf8(extension);
}

// What a journal says, checked: only the folders an unpacking makes beside its destination are
// ever removed, and only plain relative paths below the destination are ever touched.
struct Record {
    std::string state;
    fs::path destination;
    fs::path staging;
    fs::path backup;
    bool destinationCreated = false;
    std::vector<PlannedEntry> plan;
};

bool IsWorkFolder(const fs::path& folder, const std::string& purpose) {
    const std::string name = Platform::PathToUtf8(folder.filename());
    return folder.is_absolute() && boost::algorithm::starts_with(name, ".") &&
           name.find("." + purpose + "-") != std::string::npos;
}

std::optional<Record> ReadRecord(const fs::path& file) {
    std::string text;
    const std::optional<Platform::SystemError> unreadable =
        Platform::ReadFileUpTo(file, maxJournalSize, text);
    if (unreadable) {
        Log(4, "Cannot read " + QuotedPath(file) + ": " + Platform::ErrorText(*unreadable));
        return std::nullopt;
    }
    try {
        if (text.size() > maxJournalSize) throw pt::ptree_error("larger than a journal can be");
        std::istringstream in(text);
        pt::ptree tree;
        pt::read_json(in, tree);
        Record record;
        record.state = tree.get<std::string>("state");
        record.destination = Platform::PathFromUtf8(tree.get<std::string>("destination"));
        record.staging = Platform::PathFromUtf8(tree.get<std::string>("staging"));
        record.backup = Platform::PathFromUtf8(tree.get<std::string>("backup"));
        record.destinationCreated = tree.get<std::string>("destinationCreated", "") == "yes";
        if (const auto plan = tree.get_child_optional("plan")) {
            for (const auto& item : *plan) {
                const std::string relative = item.second.get<std::string>("path");
                if (!IsPlainRelativeName(relative)) throw pt::ptree_error("bad path " + relative);
                const std::string kind = item.second.get<std::string>("kind");
                record.plan.push_back(
                    {Platform::PathFromUtf8(relative), kind == "folder", kind == "replacing file"});
            }
        }
        const bool knownState = record.state == stateUnpacking || record.state == stateMoving ||
                                record.state == stateDone;
        if (!knownState || !record.destination.is_absolute() ||
            !IsWorkFolder(record.staging, "unpacking") ||
            !IsWorkFolder(record.backup, "replaced") ||
            record.staging.parent_path() != record.backup.parent_path()) {
            throw pt::ptree_error("not a journal of a move");
        }
        return record;
    } catch (const pt::ptree_error& error) {
        Log(4, "Cannot read " + QuotedPath(file) + ": " + error.what());
        return std::nullopt;
    }
}

bool Exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// Takes a move back from its last entry to its first, whatever part of it was done: a file kept
// aside goes back over what stands in its place; a new file whose staged copy is gone was moved
// in and goes; a folder the move created goes when empty. False when some step failed.
bool Undo(const Record& record) {
    bool whole = true;
    std::set<fs::path> touched{record.backup};
    for (std::size_t index = record.plan.size(); index-- > 0;) {
        const PlannedEntry& entry = record.plan[index];
        const fs::path target = record.destination / entry.relative;
        touched.insert(target.parent_path());
        if (entry.folder) {
            // Only a plain folder, and only when empty: the update's own files are gone by now.
            std::error_code ignored;
            if (fs::is_directory(fs::symlink_status(target, ignored))) fs::remove(target, ignored);
            continue;
        }
        if (const auto blocked = BlockedWay(record.destination, entry.relative)) {
            Log(4, "Cannot restore " + QuotedPath(target) + ": " + *blocked);
            whole = false;
            continue;
        }
        const fs::path kept = record.backup / KeptFileName(index);
        std::optional<Platform::SystemError> failure;
        if (Exists(kept)) {
            failure =
                HeldFileRetry().Retry(target, [&] { return Platform::RenameFile(kept, target); });
        } else if (!entry.replaces && !Exists(record.staging / entry.relative) && Exists(target)) {
            failure = HeldFileRetry().Retry(target, [&] { return Platform::RemoveFile(target); });
        }
        if (failure) {
            Log(4, "Cannot restore " + QuotedPath(target) + ": " + Platform::ErrorText(*failure));
            whole = false;
        }
    }
    if (record.destinationCreated) {
        std::error_code ignored;
        if (fs::is_directory(fs::symlink_status(record.destination, ignored)))
            fs::remove(record.destination, ignored);
        touched.insert(record.destination.parent_path());
    }
    // The names put back must be on the disk before the journal that knows them goes.
    for (const fs::path& folder : touched) Platform::FlushFolder(folder);
    return whole;
}

bool RemoveWorkFolders(const Record& record) {
    bool removed = true;
    for (const fs::path& folder : {record.staging, record.backup}) {
        const auto failure =
            HeldFileRetry().Retry(folder, [&] { return Platform::RemoveFolderTree(folder); });
        if (failure) {
            Log(4, "Cannot remove " + QuotedPath(folder) + ": " + Platform::ErrorText(*failure));
            removed = false;
        }
    }
    Platform::FlushFolder(record.staging.parent_path());
    return removed;
}

// Carries out the journal at `file`, whose mark this process holds; true when nothing is left
// to do and the journal may go.
bool Recover(const fs::path& file) {
    if (!Exists(file)) return true;
    const std::optional<Record> record = ReadRecord(file);
    if (!record) return false;
    if (record->state == stateMoving) {
        if (!Undo(*record)) return false;
        Log(1, "Undid the unfinished update of " + QuotedPath(record->destination) +
                   ": its files are the ones it had before");
    } else if (record->state == stateDone) {
        Log(1, "The update of " + QuotedPath(record->destination) + " was complete");
    }
    return RemoveWorkFolders(*record);
}

void RemoveJournal(const fs::path& file) {
    Platform::RemoveFile(WithExtension(file, ".new"));
    Platform::RemoveFile(file);
    Platform::FlushFolder(file.parent_path());
}

}  // namespace

std::string KeptFileName(std::size_t index) { return std::to_string(index); }

std::unique_ptr<MoveJournal> MoveJournal::Start() {
    const std::optional<fs::path> root =
        PrepareInstallerRunFoldersRoot("to keep the install's journal in");
    if (!root) return nullptr;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path base =
            *root / Platform::PathFromUtf8(journalPrefix + std::to_string(random()));
        if (Exists(WithExtension(base, journalExtension))) continue;
        if (auto mark = Platform::LockFile::CreateNew(WithExtension(base, markExtension))) {
            return std::unique_ptr<MoveJournal>(
                new MoveJournal(std::move(mark), WithExtension(base, journalExtension)));
        }
    }
    Log(4, "Cannot create a journal for the install in " + QuotedPath(*root));
    return nullptr;
}

MoveJournal::~MoveJournal() {
    if (!kept) RemoveJournal(file);
}

bool MoveJournal::Unpacking(const fs::path& destinationFolder, const fs::path& stagingFolder,
                            const fs::path& backupFolder) {
    destination = destinationFolder;
    staging = stagingFolder;
    backup = backupFolder;
    return Write(stateUnpacking);
}

bool MoveJournal::Moving(const fs::path& destinationFolder, bool created,
                         const std::vector<PlannedEntry>& entries) {
    destination = destinationFolder;
    destinationCreated = created;
    plan = entries;
    return Write(stateMoving);
}

bool MoveJournal::Done() {
    plan.clear();
    return Write(stateDone);
}

bool MoveJournal::Write(const std::string& state) {
    pt::ptree tree;
    tree.put("state", state);
    tree.put("destination", Platform::PathToUtf8(destination));
    tree.put("staging", Platform::PathToUtf8(staging));
    tree.put("backup", Platform::PathToUtf8(backup));
    tree.put("destinationCreated", destinationCreated ? "yes" : "no");
    pt::ptree entries;
    for (const PlannedEntry& entry : plan) {
        pt::ptree item;
        item.put("path", Platform::GenericPathToUtf8(entry.relative));
        item.put("kind", entry.folder ? "folder" : entry.replaces ? "replacing file" : "new file");
        entries.push_back({"", item});
    }
    tree.add_child("plan", entries);
    std::ostringstream out;
    pt::write_json(out, tree, false);
    if (const auto failure = Platform::WriteFileDurably(file, out.str())) {
        Log(4, "Cannot write the install's journal " + QuotedPath(file) + ": " +
                   Platform::ErrorText(*failure));
        return false;
    }
    return true;
}

void RecoverInterruptedMoves() {
    const std::optional<fs::path> root = InstallerRunFoldersRoot();
    if (!root) return;
    std::set<fs::path> bases;
    std::error_code error;
    for (fs::directory_iterator entry(*root, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = Platform::PathToUtf8(entry->path().filename());
        if (!boost::algorithm::starts_with(name, journalPrefix)) continue;
        for (const std::string& extension :
             {markExtension, journalExtension, journalExtension + ".new"}) {
            if (boost::algorithm::ends_with(name, extension)) {
                bases.insert(
                    *root / Platform::PathFromUtf8(name.substr(0, name.size() - extension.size())));
                break;
            }
        }
    }
    for (const fs::path& base : bases) {
        const fs::path markFile = WithExtension(base, markExtension);
        std::unique_ptr<Platform::LockFile> mark = Platform::LockFile::TakeAbandoned(markFile);
        // No mark at all: the run died after dropping it, or a start before this one kept the
        // journal.
        if (!mark && !Exists(markFile)) mark = Platform::LockFile::CreateNew(markFile);
        if (!mark) continue;
        const fs::path journal = WithExtension(base, journalExtension);
        if (Recover(journal)) {
            RemoveJournal(journal);
        } else {
            Log(4, "Could not finish undoing what " + QuotedPath(journal) +
                       " records; a later start tries again");
        }
    }
}

}  // namespace Velmora::UpdateManager
