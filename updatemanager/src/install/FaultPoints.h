#pragma once

namespace Velmora::UpdateManager {

// Named moments of a download's completion and of an install where a crash must leave nothing
// that the next start cannot finish or undo. The updater passes them without a stop; tests set a
// hook that ends the process there (Platform::StopThisProcessNow) and then check what the next
// start makes of it.
namespace FaultPoint {
inline constexpr char downloadComplete[] = "download-complete";  // before its confirm file
inline constexpr char confirmWritten[] = "confirm-written";      // before the install starts
inline constexpr char journalWritten[] = "journal-written";      // before the first file moves
inline constexpr char fileMoved[] = "file-moved";                // index: files moved so far
inline constexpr char beforeJournalRemoved[] = "before-journal-removed";
}  // namespace FaultPoint

// Called at each point with its name and, for fileMoved, the count; no hook, nothing happens.
using FaultHook = void (*)(const char* point, int index);

// Tests only, before anything runs: sets the hook for the whole process.
void SetFaultHookForTests(FaultHook hook);

void PassFaultPoint(const char* point, int index = 0);

}  // namespace Velmora::UpdateManager
