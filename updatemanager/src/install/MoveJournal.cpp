#include "updatemanager/src/install/MoveJournal.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/ptree.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "foundation/CLog.h"
#include "platform/files/durable_file.h"
#include "platform/files/file_links.h"
#include "platform/files/file_rename.h"
#include "platform/files/private_folder.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/JsonRecord.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/install/HeldFileRetry.h"
#include "updatemanager/src/install/ParallelSteps.h"
#include "updatemanager/src/install/UnpackPathGuard.h"

namespace Velmora::UpdateManager {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

namespace {

const std::string journalName = "journal";
const std::string setAsideName = "journal.refused";
const std::string stateUnpacking = "unpacking";
const std::string stateMoving = "moving";
const std::string stateDone = "done";
const std::string stateUndone = "undone";
// A plan of some hundred thousand files still fits; anything larger is not a journal of ours.
constexpr std::size_t maxJournalSize = 64 * 1024 * 1024;

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, "install"); }

fs::path Named(const fs::path& folder, const std::string& name) {
    return folder / Platform::PathFromUtf8(name);
}

// ".move-N.<what>" inside the destination, for the journal in the work folder "move-N".
fs::path MoveFolder(const fs::path& destination, const fs::path& workFolder,
                    const std::string& what) {
    return Named(destination, "." + Platform::PathToUtf8(workFolder.filename()) + "." + what);
}

fs::file_type TypeOf(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type();
}

bool Exists(const fs::path& path) { return TypeOf(path) != fs::file_type::not_found; }

// A folder, not a link or reparse point to one (the standard library takes a junction for a
// plain folder).
bool IsPlainFolder(const fs::path& path) {
    return TypeOf(path) == fs::file_type::directory &&
           Platform::CheckForLink(path).kind == Platform::PathLink::plain;
}

std::string KindOf(const PlannedEntry& entry) {
    return entry.folder ? "folder" : entry.replaces ? "replacing file" : "new file";
}

// The journal, checked as far as its text alone tells; nothing, with the reason, when it cannot
// be read or is not a journal of ours.
std::optional<MoveJournal::Record> Read(const fs::path& file, std::string& why) {
    const JsonRecord read = ReadJsonRecord(file, maxJournalSize);
    if (read.state != JsonRecordState::read) {
        why = read.reason;
        return std::nullopt;
    }
    try {
        const pt::ptree& tree = read.tree;
        MoveJournal::Record record;
        record.state = tree.get<std::string>("state");
        record.destination = Platform::PathFromUtf8(tree.get<std::string>("destination"));
        record.destinationCreated = tree.get<std::string>("destinationCreated", "") == "yes";
        std::set<std::size_t> indexes;
        if (const auto plan = tree.get_child_optional("plan")) {
            for (const auto& item : *plan) {
                const std::string relative = item.second.get<std::string>("path");
                const std::string kind = item.second.get<std::string>("kind");
                const auto index = item.second.get<std::size_t>("index");
                if (!IsPlainRelativeName(relative)) throw pt::ptree_error("bad path " + relative);
                if (kind != "folder" && kind != "replacing file" && kind != "new file")
                    throw pt::ptree_error("bad kind " + kind);
                if (!indexes.insert(index).second) throw pt::ptree_error("index twice");
                record.plan.push_back({Platform::PathFromUtf8(relative), kind == "folder",
                                       kind == "replacing file", index});
            }
        }
        const bool knownState = record.state == stateUnpacking || record.state == stateMoving ||
                                record.state == stateDone || record.state == stateUndone;
        if (!knownState) throw pt::ptree_error("unknown state " + record.state);
        if (!record.destination.is_absolute() || !record.destination.has_filename() ||
            record.destination != record.destination.lexically_normal()) {
            throw pt::ptree_error("the destination is not a full path");
        }
        return record;
    } catch (const pt::ptree_error& error) {
        why = error.what();
        return std::nullopt;
    }
}

// Whether `inner` is `outer` or lies below it.
bool Contains(const fs::path& outer, const fs::path& inner) {
    auto step = inner.begin();
    for (const fs::path& part : outer) {
        if (step == inner.end() || *step != part) return false;
        ++step;
    }
    return true;
}

// Why the journal must not be carried out where it stands; empty when everything it names is
// where the updater puts it. A destination that is gone had nothing moved out of it, unless a
// move was under way.
std::string Misplaced(const MoveJournal::Record& record, const fs::path& staging,
                      const fs::path& backup) {
    const bool moving = record.state == stateMoving;
    const fs::file_type destination = TypeOf(record.destination);
    if (destination == fs::file_type::not_found) {
        return moving ? "its destination is gone" : "";
    }
    if (!IsPlainFolder(record.destination)) return "its destination is not a plain folder";
    Platform::SystemError unresolved;
    if (Platform::ResolvedPath(record.destination, unresolved) != record.destination) {
        return "its destination is reached through a link";
    }
    for (const fs::path& folder : {staging, backup}) {
        const bool missing = !Exists(folder);
        if (missing && !moving) continue;
        if (missing) return QuotedPath(folder) + " is gone";
        if (!IsPlainFolder(folder)) return QuotedPath(folder) + " is not a plain folder";
    }
    return "";
}

// Removes one of the move's folders: its files first, on several threads, then what is left,
// links and reparse points inside removed, never followed (Platform::RemoveFolderTree).
std::optional<Platform::SystemError> RemoveTree(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code ignored;
        if (!entry->is_directory(ignored)) {
            files.push_back(entry->path());
        } else if (Platform::CheckForLink(entry->path()).kind != Platform::PathLink::plain) {
            entry.disable_recursion_pending();
        }
    }
    ForEachOnThreads<fs::path>(files, [](const fs::path& file) { Platform::RemoveFile(file); });
    return HeldFileRetry().Retry(folder, [&] { return Platform::RemoveFolderTree(folder); });
}

}  // namespace

std::string KeptFileName(std::size_t index) { return std::to_string(index); }

MoveJournal::MoveJournal(fs::path folder, Record journalRecord)
    : workFolder(std::move(folder)), record(std::move(journalRecord)) {
    stagingFolder = MoveFolder(record.destination, workFolder, "unpacking");
    backupFolder = MoveFolder(record.destination, workFolder, "replaced");
}

std::unique_ptr<MoveJournal> MoveJournal::Start(const fs::path& destination, bool created) {
    // A journal of another move into the same destination, or one inside or around it, live or
    // kept: this one would mix with it, and the kept one, carried out later, would undo what
    // this one installs.
    if (const std::optional<fs::path> root = WorkFoldersRoot()) {
        std::error_code error;
        for (fs::directory_iterator entry(*root, error), end; !error && entry != end;
             entry.increment(error)) {
            for (const std::string& name : {journalName, setAsideName}) {
                std::string why;
                const fs::path other = Named(entry->path(), name);
                if (!Exists(other)) continue;
                const std::optional<Record> found = Read(other, why);
                if (found && (Contains(found->destination, destination) ||
                              Contains(destination, found->destination))) {
                    Log(4, "Cannot unpack into " + QuotedPath(destination) +
                               ": an earlier update of it is not finished or undone (" +
                               QuotedPath(other) + ")");
                    return nullptr;
                }
            }
        }
    }
    std::unique_ptr<WorkFolder> folder =
        WorkFolder::Create("move", "to keep the install's journal in");
    if (!folder) return nullptr;
    std::unique_ptr<MoveJournal> journal(
        new MoveJournal(folder->path(), Record{stateUnpacking, destination, created, {}}));
    journal->ownFolder = std::move(folder);
    // Written before the folders exist, so that no run leaves one that a later start cannot find.
    if (!journal->Write(stateUnpacking, {})) return nullptr;
    for (const fs::path& made : {journal->stagingFolder, journal->backupFolder}) {
        if (const auto failure = Platform::CreatePrivateFolder(made)) {
            Log(4, "Cannot create " + QuotedPath(made) + ": " + Platform::ErrorText(*failure));
            return nullptr;
        }
    }
    return journal;
}

MoveJournal::~MoveJournal() {
    if (record.state == stateMoving && !kept) Undo();
    if (kept || !Finish()) {
        if (ownFolder) ownFolder->Keep();
    }
}

bool MoveJournal::Moving(const std::vector<PlannedEntry>& plan) { return Write(stateMoving, plan); }

bool MoveJournal::Done() { return Write(stateDone, {}); }

bool MoveJournal::Undo() {
    std::vector<PlannedEntry> files;
    std::vector<PlannedEntry> left;
    std::vector<PlannedEntry> lost;
    std::set<fs::path> touched{backupFolder};
    std::mutex results;
    // The way to each folder that holds a file is checked once, before the threads start.
    std::map<fs::path, std::optional<std::string>> blockedFolders;
    for (const PlannedEntry& entry : record.plan) {
        if (entry.folder) continue;
        files.push_back(entry);
        const fs::path folder = entry.relative.parent_path();
        if (!folder.empty() && blockedFolders.count(folder) == 0) {
            blockedFolders[folder] = BlockedWay(record.destination, folder);
        }
    }
    // Files are independent of each other: taken back on several threads.
    ForEachOnThreads<PlannedEntry>(files, [&](const PlannedEntry& entry) {
        const fs::path target = record.destination / entry.relative;
        const auto leave = [&](const std::string& why) {
            Log(4, "Cannot restore " + QuotedPath(target) + ": " + why);
            const std::lock_guard<std::mutex> lock(results);
            left.push_back(entry);
        };
        const fs::path folder = entry.relative.parent_path();
        std::optional<std::string> blocked;
        if (!folder.empty()) blocked = blockedFolders.at(folder);
        if (!blocked) blocked = BlockedWay(record.destination / folder, entry.relative.filename());
        if (blocked) {
            leave(*blocked);
            return;
        }
        // Only renames: the file moved in goes back to its staged place first, so that an undo
        // taken again (after a kill) finds each file either staged or back where it was.
        const fs::path staged = stagingFolder / entry.relative;
        const fs::path keptCopy = backupFolder / KeptFileName(entry.index);
        const bool stagedThere = Exists(staged);
        const bool keptThere = entry.replaces && Exists(keptCopy);
        if (entry.replaces && !keptThere && !stagedThere) {
            // Moved aside, and the copy kept of it is gone: what stands there is the new file.
            Log(4, "Cannot restore " + QuotedPath(target) + ": the copy kept of it is gone");
            const std::lock_guard<std::mutex> lock(results);
            lost.push_back(entry);
            return;
        }
        std::optional<Platform::SystemError> failure;
        if (!stagedThere && Exists(target)) {
            // The staged folders stay while the move runs; made again should one be gone.
            std::error_code ignored;
            fs::create_directories(staged.parent_path(), ignored);
            failure =
                HeldFileRetry().Retry(target, [&] { return Platform::RenameFile(target, staged); });
        }
        if (!failure && keptThere) {
            failure = HeldFileRetry().Retry(target,
                                            [&] { return Platform::RenameFile(keptCopy, target); });
        }
        if (failure) {
            leave(Platform::ErrorText(*failure));
            return;
        }
        const std::lock_guard<std::mutex> lock(results);
        touched.insert(target.parent_path());
    });
    // Folders last, the deepest first: only a plain folder, and only when empty, as the update's
    // own files are gone by now unless one could not be taken back.
    for (auto entry = record.plan.rbegin(); entry != record.plan.rend(); ++entry) {
        if (!entry->folder) continue;
        const fs::path target = record.destination / entry->relative;
        std::error_code ignored;
        if (!BlockedWay(record.destination, entry->relative) && IsPlainFolder(target) &&
            fs::remove(target, ignored)) {
            touched.insert(target.parent_path());
        }
        if (Exists(target)) left.push_back(*entry);
    }
    // The names put back must be on the disk before the journal that knows them changes.
    ForEachOnThreads<fs::path>({touched.begin(), touched.end()},
                               [](const fs::path& folder) { Platform::FlushFolder(folder); });
    // What is left, lost files included, stays in the journal, in the plan's order, so that
    // a later undo takes them back as this one would have; a folder only above a file left.
    left.insert(left.end(), lost.begin(), lost.end());
    const auto holdsNothingLeft = [&](const PlannedEntry& folder) {
        if (!folder.folder) return false;
        for (const PlannedEntry& entry : left) {
            if (!entry.folder &&
                boost::algorithm::starts_with(Platform::GenericPathToUtf8(entry.relative),
                                              Platform::GenericPathToUtf8(folder.relative) + "/")) {
                return false;
            }
        }
        return true;
    };
    left.erase(std::remove_if(left.begin(), left.end(), holdsNothingLeft), left.end());
    std::sort(left.begin(), left.end(),
              [](const PlannedEntry& a, const PlannedEntry& b) { return a.index < b.index; });
    kept = true;
    if (left.empty()) {
        // Once written, no start undoes this move again, whatever is left of its folders.
        kept = !Write(stateUndone, {});
        return !kept;
    }
    // Unwritten, the journal still holds the whole plan, which a later undo takes back as well.
    Write(stateMoving, left);
    if (!lost.empty()) {
        SetAside("The update of " + QuotedPath(record.destination) + " cannot be undone whole: " +
                 std::to_string(lost.size()) + " of the files it replaced cannot be put back");
    } else {
        Log(4, "Could not finish undoing the update of " + QuotedPath(record.destination) +
                   "; a later start tries again");
    }
    return false;
}

bool MoveJournal::Finish() {
    bool removed = true;
    for (const fs::path& folder : {stagingFolder, backupFolder}) {
        // Made by the journal's owner as plain folders; anything else at that name is not ours.
        if (!IsPlainFolder(folder)) continue;
        if (const auto failure = RemoveTree(folder)) {
            Log(4, "Cannot remove " + QuotedPath(folder) + ": " + Platform::ErrorText(*failure) +
                       "; a later start removes it");
            removed = false;
        }
    }
    if (!removed) return false;
    if (record.destinationCreated && record.state != stateDone &&
        IsPlainFolder(record.destination)) {
        std::error_code ignored;
        fs::remove(record.destination, ignored);  // only when empty
    }
    Platform::FlushFolder(record.destination);
    Platform::FlushFolder(record.destination.parent_path());
    Platform::RemoveFile(Named(workFolder, journalName));
    return true;
}

bool MoveJournal::Write(const std::string& state, const std::vector<PlannedEntry>& plan) {
    pt::ptree tree;
    tree.put("state", state);
    tree.put("destination", Platform::PathToUtf8(record.destination));
    tree.put("destinationCreated", record.destinationCreated ? "yes" : "no");
    pt::ptree entries;
    for (const PlannedEntry& entry : plan) {
        pt::ptree item;
        item.put("path", Platform::GenericPathToUtf8(entry.relative));
        item.put("kind", KindOf(entry));
        item.put("index", entry.index);
        entries.push_back({"", item});
    }
    tree.add_child("plan", entries);
    const fs::path file = Named(workFolder, journalName);
    if (const auto failure = WriteJsonRecord(file, tree)) {
        Log(4, "Cannot write the install's journal " + QuotedPath(file) + ": " +
                   Platform::ErrorText(*failure));
        return false;
    }
    // Only what is on the disk counts: a move whose "done" was not written is undone.
    record.state = state;
    record.plan = plan;
    return true;
}

void MoveJournal::SetAside(const std::string& why) {
    kept = true;
    const fs::path file = Named(workFolder, journalName);
    const fs::path aside = Named(workFolder, setAsideName);
    // Should this fail, the journal stays as it is and the next start says it again.
    if (const auto failure = Platform::RenameFile(file, aside)) {
        Log(4, why + ". Its journal " + QuotedPath(file) +
                   " is kept but cannot be set aside: " + Platform::ErrorText(*failure));
        return;
    }
    Platform::FlushFolder(workFolder);
    Log(4, why + ". Its journal is kept in " + QuotedPath(aside) + "; no update goes into " +
               QuotedPath(record.destination) + " while it is there");
}

bool FinishAbandonedMove(const fs::path& workFolder) {
    // An installer's run folder holds a copy of it, whatever its name, and no journal.
    if (!boost::algorithm::starts_with(Platform::PathToUtf8(workFolder.filename()), "move-")) {
        return true;
    }
    const fs::path file = Named(workFolder, journalName);
    if (!Exists(file)) {
        // Set aside by an earlier start, which said why; else the run died before its journal,
        // and made nothing else.
        return !Exists(Named(workFolder, setAsideName));
    }
    std::string why;
    const std::optional<MoveJournal::Record> record = Read(file, why);
    if (!record) {
        const fs::path aside = Named(workFolder, setAsideName);
        Platform::RenameFile(file, aside);
        Log(4, "Cannot read the install's journal " + QuotedPath(file) + ": " + why +
                   ". It is kept in " + QuotedPath(aside) + ", and nothing it names is touched");
        return false;
    }
    MoveJournal journal(workFolder, *record);
    const std::string misplaced = Misplaced(*record, journal.stagingFolder, journal.backupFolder);
    if (!misplaced.empty()) {
        journal.SetAside("The journal of the update of " + QuotedPath(record->destination) +
                         " is not carried out, and nothing it names is touched: " + misplaced);
        return false;
    }
    if (record->state == stateMoving) {
        if (!journal.Undo()) return false;
        Log(1, "Undid the unfinished update of " + QuotedPath(record->destination) +
                   ": its files are the ones it had before");
    } else if (record->state == stateDone) {
        Log(1, "The update of " + QuotedPath(record->destination) + " was complete");
    }
    const bool finished = journal.Finish();
    journal.kept = true;  // this object's own destructor has nothing more to do
    return finished;
}

}  // namespace Velmora::UpdateManager
