#pragma once

#include <filesystem>
#include <istream>

namespace Velmora::UpdateManager {

// Unpacks every entry of the ZIP archive read from `archive` (seekable; the archive starts at
// its first byte and ends at its end) into destination, keeping its folder structure and the
// entries' Unix permission bits less the group and other write bits (setuid, setgid and sticky
// are dropped too).
//
// All or nothing: the entries are unpacked into a fresh private folder inside destination (on its
// volume, whatever volume that is; MoveJournal) and moved into place only once every one was
// written whole; each then replaces what is in its
// place (a file there is replaced, not written into), and files of destination that the archive
// does not hold are kept. On failure destination is left as it was; a crash or a power cut at any
// moment leaves it as it was or wholly updated once the next start has run its recovery
// (FinishAbandonedMove). Returns false when:
// - the archive is not a ZIP archive, is damaged or cut short;
// - an entry cannot be written, fails its checksum, or unpacks to a size other than the one the
//   archive's central directory declares (writing stops as soon as it passes it);
// - the declared sizes add up to more than 100 times the archive, or to more than the free space
//   less a margin;
// - a link or reparse point already below destination stands where an entry goes or on its way
//   there (wherever it leads), or such a place cannot be checked;
// - no file can be placed at all;
// - the journal cannot be written, or another journal, live or left unfinished, names the
//   destination.
//
// Nothing is written outside destination: names that climb out or are absolute are skipped, and
// no link is ever written through (destination itself may be reached through one). Symbolic-link
// entries are skipped, never created. Skipped entries are logged and are no failure. Runs on the
// calling thread and blocks until done.
bool ExtractZip(std::istream& archive, const std::filesystem::path& destination);

}  // namespace Velmora::UpdateManager
