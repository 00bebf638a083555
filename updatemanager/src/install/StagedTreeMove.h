#pragma once

#include "updatemanager/src/install/MoveJournal.h"

namespace Velmora::UpdateManager {

// Moves the fully unpacked tree in the journal's staging folder into place over its
// destination, all or nothing.
//
// Every staged file replaces the file that has its relative path below the destination (renamed,
// never written into); folders are created as needed; what the destination holds that the
// archive does not is left alone. A replaced file waits in the journal's backup folder until the
// move is over.
//
// A file another program holds (IsHeldByAnotherProgram) is waited for, up to 30 s for the whole
// move (HeldFileRetry). False, with the destination as it was before (MoveJournal::Undo), when
// the way to an entry is blocked (BlockedWay: a link or reparse point below the destination,
// wherever it leads, or one that cannot be checked), a file would replace a folder, a rename
// fails, a file stays held, or no file at all is placed. Blocks; the caller's thread.
//
// Crash-safe: the plan of the move is written to the journal (and is on the disk, as are the
// staged files) before the first file moves, and "done" once the last one and the new names are
// on the disk; a start after a crash undoes a move that is not done (FinishAbandonedMove).
bool MoveTreeIntoPlace(MoveJournal& journal);

}  // namespace Velmora::UpdateManager
