#pragma once

namespace Velmora::UpdateManager {

// Named moments of a download's completion and of an install where a crash must leave nothing
// that the next start cannot finish or undo.
namespace FaultPoint {
inline constexpr char downloadComplete[] = "download-complete";  // before its confirm file
inline constexpr char confirmWritten[] = "confirm-written";      // before the install starts
inline constexpr char journalWritten[] = "journal-written";      // before the first file moves
inline constexpr char fileMoved[] = "file-moved";                // index: files moved so far
inline constexpr char beforeJournalRemoved[] = "before-journal-removed";
}  // namespace FaultPoint

// Called at each point with its name and, for fileMoved, the count. The updater links
// FaultPoints.cpp, where passing a point does nothing. The crash tests link a definition of
// their own in its place, which ends the process at the point they name, and then check what
// the next start makes of it; so that the linker takes theirs, FaultPoints.cpp defines nothing
// else.
void PassFaultPoint(const char* point, int index = 0);

}  // namespace Velmora::UpdateManager
