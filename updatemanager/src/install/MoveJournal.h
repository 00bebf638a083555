#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "updatemanager/src/install/WorkFolder.h"

namespace Velmora::UpdateManager {

// One entry of a planned tree move: a folder to create or a file to move in, by its path
// relative to the destination.
struct PlannedEntry {
    std::filesystem::path relative;
    bool folder = false;
    // Something stood at the file's place when the move was planned: it is kept aside as
    // KeptFileName(index) in the backup folder while the move runs.
    bool replaces = false;
    // The entry's place in the plan as first written.
    std::size_t index = 0;
};

// The name under which the file that entry `index` replaces waits in the backup folder.
std::string KeptFileName(std::size_t index);

// What a ZIP install writes down before it changes anything, so that a run killed at any moment
// leaves a next start all it needs to undo or finish it, and so that no start ever acts on a
// move twice or beyond the move's own folders.
//
// The journal is the file "journal" in a work folder "move-N" of its own (WorkFolder). The
// move's two folders lie inside the destination, on its volume whatever volume that is (so the
// move only renames), and are named after the journal: ".move-N.unpacking", which the archive is
// unpacked into, and ".move-N.replaced", where replaced files wait. Each write replaces the
// journal whole and reaches the disk before the call returns. States:
// - unpacking: nothing in the destination has changed;
// - moving: the plan, every entry in the order it moves; undone from the last entry back;
// - done: every file is in place;
// - undone: every file the move touched is back as it was.
// In every state but moving, only the two folders (and a destination the install created and
// left empty) are left to remove, and the journal goes last. Install thread only.
class MoveJournal {
public:
    // Starts the journal of a move into `destination` (existing, canonical; `created` when the
    // install created it) and makes the two folders. Null, logged, when another journal, of a
    // live run or one kept by an earlier one, names the same destination, or when the journal
    // or a folder cannot be made.
    static std::unique_ptr<MoveJournal> Start(const std::filesystem::path& destination,
                                              bool created);
    // Carries out Finish() and lets the work folder go; when something is left to do, the
    // journal stays for the next start (FinishAbandonedMove). An unfinished move is undone first.
    ~MoveJournal();
    MoveJournal(const MoveJournal&) = delete;
    MoveJournal& operator=(const MoveJournal&) = delete;

    const std::filesystem::path& destination() const { return record.destination; }
    const std::filesystem::path& staging() const { return stagingFolder; }
    const std::filesystem::path& backup() const { return backupFolder; }

    // Each returns false, logged, when the journal could not be written; nothing may then move.
    bool Moving(const std::vector<PlannedEntry>& plan);
    bool Done();

    // Takes the move back, the last entry first, whatever part of it was done: a file kept
    // aside goes back over what stands in its place; a new file whose staged copy is gone was
    // moved in and goes; a folder the move created goes when empty. Never through a link, never
    // outside the destination and the two folders. True when all is back ("undone" written);
    // otherwise what is left stays in the journal for the next start, and a file that can never
    // be put back (its kept copy is gone) is reported and the journal set aside (kept, and no
    // install goes into the destination until someone looks).
    bool Undo();

    // Removes the two folders, then the destination when the install created it and nothing
    // was moved in, then the journal. False, logged, when something will not go: the journal
    // stays for a later start, which then only removes.
    bool Finish();

    struct Record {
        std::string state;
        std::filesystem::path destination;
        bool destinationCreated = false;
        std::vector<PlannedEntry> plan;
    };

private:
    MoveJournal(std::filesystem::path workFolder, Record record);
    friend bool FinishAbandonedMove(const std::filesystem::path& workFolder);

    // Writes the journal; the record takes the state and the plan only once they are on the
    // disk.
    bool Write(const std::string& state, const std::vector<PlannedEntry>& plan);
    // Sets the journal aside, said once with `why` first: no start carries it out again.
    void SetAside(const std::string& why);

    std::unique_ptr<WorkFolder> ownFolder;  // null when a start recovers another run's
    std::filesystem::path workFolder;
    std::filesystem::path stagingFolder;
    std::filesystem::path backupFolder;
    Record record;
    bool kept = false;
};

// For SweepAbandonedWorkFolders: carries out the journal that a run which ended without
// finishing left in `workFolder`, if any. A move left half done is undone; a journal is
// carried out only when everything it names is where the updater puts it (the destination a
// plain folder reached through no link, the two folders inside it, plain, named after the
// journal; every entry a plain relative path), otherwise it is set aside, kept, and said once.
// True when nothing is left to do and the folder may go. Logs what it does.
bool FinishAbandonedMove(const std::filesystem::path& workFolder);

}  // namespace Velmora::UpdateManager
