#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/lock_file.h"
#include "platform/system/system_error.h"

namespace Velmora::Platform {

// The small files this program keeps for itself (what a download is, what was installed):
// read only as regular files and never through a link, bounded, and replaced so that a reader
// finds the old record or the new one whole, whatever kills the writer.

enum class RecordReadOutcome {
    read,        // `text` holds the whole record
    missing,     // nothing stands at the name
    notRegular,  // a link, reparse point, FIFO, device or folder stands there; it was not followed
    tooLarge,    // longer than the limit; nothing past it was read
    failed,      // the system refused to open or read it; `error` says why
};

struct RecordRead {
    RecordReadOutcome outcome = RecordReadOutcome::failed;
    std::string text;
    // The system's reason when the outcome is missing or failed.
    SystemError error;
};

// Reads the record at `file`, at most `limit` bytes. The last part of the path is not followed
// when it is a link, and nothing at the name is waited on (a FIFO without a writer, a device).
// Any thread; blocks on the disk only.
RecordRead ReadRecordFile(const std::filesystem::path& file, std::size_t limit);

// Replaces the record at `file` with `content`: written to a new temporary name beside it
// (`file` + ".new-" + 16 hexadecimal digits) created where nothing stood, held by this process
// while it is written (so that no sweep takes it), flushed, renamed over `file` (a link standing
// there is replaced, not followed), and the folder flushed. Nothing when done; otherwise the
// system's reason, the old record untouched and the temporary gone. Any thread; blocks.
std::optional<SystemError> WriteRecordFile(const std::filesystem::path& file,
                                           const std::string& content);

// Removes from `folder` what writes of records whose names end in `recordNameEnding` left when
// their process was killed: regular files named exactly as WriteRecordFile names its
// temporaries, which no live process holds. Anything else stays. Best effort: what cannot be
// removed stays for the next sweep. Any thread; never waits on a writer.
void SweepKilledRecordWrites(const std::filesystem::path& folder,
                             const std::string& recordNameEnding);

// Holds the lock of the record at `file` (a file `file` + ".lock" beside it), so that processes
// reading, changing and writing back the same record do it one at a time. A holder that was
// killed leaves nothing that stops the next one. Waits up to 10 s for another holder; null when
// it still held the lock then or the lock cannot be made (its folder missing, something else at
// its name). The lock is let go when the object goes. Any thread; blocks.
std::unique_ptr<LockFile> LockRecord(const std::filesystem::path& file);

}  // namespace Velmora::Platform
