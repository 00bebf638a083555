#include "updatemanager/src/install/StagedTreeMove.h"

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/CLog.h"
#include "platform/files/durable_file.h"
#include "platform/files/file_rename.h"
#include "platform/files/private_folder.h"
#include "platform/system/system_error.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/install/FaultPoints.h"
#include "updatemanager/src/install/HeldFileRetry.h"
#include "updatemanager/src/install/ParallelSteps.h"
#include "updatemanager/src/install/UnpackPathGuard.h"

namespace Velmora::UpdateManager {

namespace fs = std::filesystem;

namespace {

const std::string channel = "install";

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, channel); }

// Renames a file, waiting while another program holds it: an installed file the product that
// started the updater has not let go of yet, a new one a scanner is looking at.
std::optional<Platform::SystemError> Rename(const fs::path& from, const fs::path& to,
                                            HeldFileRetry& retry) {
    return retry.Retry(from, [&] { return Platform::RenameFile(from, to); });
}

std::string Text(const fs::path& path) { return Platform::PathToUtf8(path); }

class Move {
public:
    explicit Move(const MoveJournal& journal)
        : staged(journal.staging()), destination(journal.destination()), backup(journal.backup()) {}

    // Checks every entry's way and place before anything moves, and flushes each staged file
    // and folder so that the new tree is whole on the disk before the first one moves. The plan
    // lists the folders to create and the files to move in, parents before what they hold.
    std::optional<std::vector<PlannedEntry>> Plan() {
        std::vector<PlannedEntry> plan;
        std::vector<fs::path> toFlush{staged};
        int files = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator entry(staged, error), end; !error && entry != end;
             entry.increment(error)) {
            const fs::path relative = entry->path().lexically_relative(staged);
            const bool folder = entry->is_directory(error);
            if (error) break;
            if (const auto blocked = BlockedWay(destination, relative)) {
                Log(4, "Cannot unpack " + Platform::GenericPathToUtf8(relative) + ": " + *blocked);
                return std::nullopt;
            }
            const fs::file_status status = fs::symlink_status(destination / relative, error);
            const bool missing = status.type() == fs::file_type::not_found;
            error.clear();
            if (folder) {
                if (fs::is_directory(status)) continue;
                if (!missing) {
                    Log(4, "Cannot unpack the folder " + Platform::GenericPathToUtf8(relative) +
                               ": a file is there");
                    return std::nullopt;
                }
            } else {
                if (fs::is_directory(status)) {
                    Log(4, "Cannot unpack " + Platform::GenericPathToUtf8(relative) +
                               ": a folder is there");
                    return std::nullopt;
                }
                ++files;
            }
            toFlush.push_back(entry->path());
            plan.push_back({relative, folder, !folder && !missing, plan.size()});
        }
        if (error) {
            Log(4, "Cannot read the unpacked files: " + Platform::ErrorText(error));
            return std::nullopt;
        }
        if (files == 0) {
            Log(4, "The ZIP archive holds no file that can be unpacked");
            return std::nullopt;
        }
        std::atomic<bool> flushed{true};
        ForEachOnThreads<fs::path>(toFlush, [&](const fs::path& path) {
            std::error_code ignored;
            const auto failure = fs::is_directory(fs::symlink_status(path, ignored))
                                     ? Platform::FlushFolder(path)
                                     : Platform::FlushFile(path);
            if (failure) {
                Log(4, "Cannot flush " + Text(path) + ": " + Platform::ErrorText(*failure));
                flushed = false;
            }
        });
        if (!flushed) return std::nullopt;
        return plan;
    }

    // Carries the plan out in its order; false at the first step that fails.
    bool Run(const std::vector<PlannedEntry>& plan) {
        int filesPlaced = 0;
        for (const PlannedEntry& entry : plan) {
            // Checked again: the way may have changed since the plan was made.
            if (const auto blocked = BlockedWay(destination, entry.relative)) {
                Log(4, "Cannot unpack " + Platform::GenericPathToUtf8(entry.relative) + ": " +
                           *blocked);
                return false;
            }
            if (entry.folder) {
                if (!PlaceFolder(entry.relative)) return false;
                continue;
            }
            if (!PlaceFile(entry)) return false;
            PassFaultPoint(FaultPoint::fileMoved, ++filesPlaced);
        }
        return true;
    }

    // Puts the new names, and the old files' names in the backup folder, on the disk before the
    // journal says that the move is done.
    bool MakeDurable() const {
        for (const fs::path& folder : touched) {
            if (const auto failure = Platform::FlushFolder(folder)) {
                Log(4, "Cannot flush " + Text(folder) + ": " + Platform::ErrorText(*failure));
                return false;
            }
        }
        return true;
    }

private:
    bool PlaceFolder(const fs::path& relative) {
        const fs::path target = destination / relative;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        if (fs::is_directory(status)) return true;
        if (status.type() != fs::file_type::not_found) {
            Log(4, "Cannot unpack the folder " + Platform::GenericPathToUtf8(relative) +
                       ": a file is there");
            return false;
        }
        if (!fs::create_directory(target, error)) {
            Log(4, "Cannot create " + Text(target) + ": " + Platform::ErrorText(error));
            return false;
        }
        touched.insert(target.parent_path());
        return true;
    }

    bool PlaceFile(const PlannedEntry& entry) {
        const fs::path& relative = entry.relative;
        const fs::path source = staged / relative;
        const fs::path target = destination / relative;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        if (fs::is_directory(status)) {
            Log(4,
                "Cannot unpack " + Platform::GenericPathToUtf8(relative) + ": a folder is there");
            return false;
        }
        // The undo knows only what the plan says stood there.
        if ((status.type() != fs::file_type::not_found) != entry.replaces) {
            Log(4, "Cannot unpack " + Platform::GenericPathToUtf8(relative) +
                       ": its place changed while the update ran");
            return false;
        }
        touched.insert(target.parent_path());
        if (status.type() != fs::file_type::not_found) {
            touched.insert(backup);
            if (const auto failure = Rename(target, backup / KeptFileName(entry.index), retry)) {
                Log(4, "Cannot replace " + Text(target) + ": " + Platform::ErrorText(*failure));
                return false;
            }
        }
        // When this fails, the journal's undo puts the replaced file back.
        if (const auto failure = Rename(source, target, retry)) {
            Log(4, "Cannot move " + Platform::GenericPathToUtf8(relative) +
                       " into place: " + Platform::ErrorText(*failure));
            return false;
        }
        if (const auto failure = Platform::AdoptFolderPermissions(target)) {
            Log(3, "Cannot give " + Text(target) +
                       " the permissions of its folder: " + Platform::ErrorText(*failure));
        }
        return true;
    }

    const fs::path staged;
    const fs::path destination;
    const fs::path backup;
    // The folders whose names the move changed.
    std::set<fs::path> touched;
    // One allowance for the whole move, so that it waits 30 s at most in all.
    HeldFileRetry retry;
};

}  // namespace

bool MoveTreeIntoPlace(MoveJournal& journal) {
    Move move(journal);
    const std::optional<std::vector<PlannedEntry>> plan = move.Plan();
    if (!plan || !journal.Moving(*plan)) return false;
    PassFaultPoint(FaultPoint::journalWritten);
    if (move.Run(*plan) && move.MakeDurable() && journal.Done()) return true;
    journal.Undo();
    return false;
}

}  // namespace Velmora::UpdateManager
