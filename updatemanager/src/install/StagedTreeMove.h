#pragma once

#include <filesystem>

#include "updatemanager/src/install/MoveJournal.h"

namespace Velmora::UpdateManager {

// Moves a fully unpacked tree into place over an installed one, all or nothing.
//
// Every file below `staged` replaces the file that has its relative path below `destination`
// (renamed, never written into); folders are created as needed; what `destination` holds that
// `staged` does not is left alone. `backup` is an empty folder on the same file system that keeps
// the replaced files until the move is over (and the new ones, when it is undone); the caller
// removes it.
//
// A file another program holds (IsHeldByAnotherProgram) is waited for, up to 30 s for the whole
// move (HeldFileRetry). False, with `destination` as it was before (replaced files back, new
// files and folders gone), when the way to an entry is blocked (BlockedWay: a link or reparse
// point below `destination`, wherever it leads, or one that cannot be checked), a file would
// replace a folder, a rename fails, a file stays held, or no file at all is placed.
// `destination` is created when missing (and removed again on failure). Blocks; the caller's
// thread. Moving is renaming, so `staged`, `backup` and `destination` must share a file system.
//
// Crash-safe with `journal`: the plan of the move is written to it (and is on the disk, as are
// the staged files) before the first file moves, and "done" once the last one and the new names
// are on the disk. A move that fails is undone here; when some step of that undo fails, the
// journal is kept (MoveJournal::Keep) for the next start to finish, and `backup` must stay.
bool MoveTreeIntoPlace(const std::filesystem::path& staged,
                       const std::filesystem::path& destination,
                       const std::filesystem::path& backup, MoveJournal& journal);

}  // namespace Velmora::UpdateManager
