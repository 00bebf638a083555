#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/lock_file.h"

namespace Velmora::UpdateManager {

// One entry of a planned tree move: a folder to create or a file to move in, by its path
// relative to the destination.
struct PlannedEntry {
    std::filesystem::path relative;
    bool folder = false;
    // Something stood at the file's place when the move was planned: it is kept aside as
    // KeptFileName(index) in the backup folder while the move runs.
    bool replaces = false;
};

// The name under which the file that entry `index` replaces waits in the backup folder.
std::string KeptFileName(std::size_t index);

// What a ZIP install writes down before it changes anything, so that a run killed at any moment
// leaves a next start all it needs to undo or finish it (RecoverInterruptedMoves).
//
// The journal "move-N.journal" lies in InstallerRunFoldersRoot(), marked as live by a held lock
// file "move-N.lock" beside it, made before the journal and dropped after it. Each write replaces
// the journal whole and reaches the disk before the call returns (Platform::WriteFileDurably).
// It names the destination, the staging folder the archive is unpacked into and the backup
// folder where replaced files wait, and goes through three states:
// - unpacking: nothing in the destination has changed; the two folders are to be removed;
// - moving: the plan, every entry in the order it moves; undone from the last entry back;
// - done: every file is in place; only the two folders are left to remove.
// The owner removes the journal last, once the two folders are gone. Install thread only.
class MoveJournal {
public:
    // A fresh mark and journal name; null, logged, when the folder or the mark cannot be made.
    static std::unique_ptr<MoveJournal> Start();
    // Removes the journal, then drops the mark; unless Keep() was called.
    ~MoveJournal();
    MoveJournal(const MoveJournal&) = delete;
    MoveJournal& operator=(const MoveJournal&) = delete;

    // Each returns false, logged, when the journal could not be written; nothing may then change.
    bool Unpacking(const std::filesystem::path& destination, const std::filesystem::path& staging,
                   const std::filesystem::path& backup);
    bool Moving(const std::filesystem::path& destination, bool destinationCreated,
                const std::vector<PlannedEntry>& plan);
    bool Done();

    // Leaves the journal for the next start to recover from (a move whose undo did not finish).
    void Keep() { kept = true; }
    bool Kept() const { return kept; }

private:
    MoveJournal(std::unique_ptr<Platform::LockFile> mark, std::filesystem::path file)
        : mark(std::move(mark)), file(std::move(file)) {}
    bool Write(const std::string& state);

    std::unique_ptr<Platform::LockFile> mark;
    std::filesystem::path file;
    std::filesystem::path destination;
    std::filesystem::path staging;
    std::filesystem::path backup;
    bool destinationCreated = false;
    std::vector<PlannedEntry> plan;
    bool kept = false;
};

// Undoes every ZIP move that a run left half done (a journal in "moving"), finishes the ones it
// left done, and removes the staging and backup folders they name; the journals of live runs,
// another updater's included, are left alone. A journal that cannot be carried out whole stays
// for the next start. Called once as the engine starts, before anything is asked of the
// network. Logs what it does.
void RecoverInterruptedMoves();

}  // namespace Velmora::UpdateManager
