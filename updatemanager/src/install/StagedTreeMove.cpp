#include "updatemanager/src/install/StagedTreeMove.h"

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

// One step done, and how to take it back.
struct Step {
    fs::path target;      // created folder, or the place of a moved-in file
    fs::path replaced;    // where the file that stood at target waits; empty when none did
    bool folder = false;  // target is a folder this move created
};

class Move {
public:
    Move(const fs::path& staged, const fs::path& destination, const fs::path& backup)
        : staged(staged), destination(destination), backup(backup) {}

    // Checks every entry's way and place before anything moves, and flushes each staged file
    // so that the new tree is whole on the disk before the first one moves. The plan lists the
    // folders to create and the files to move in, parents before what they hold.
    std::optional<std::vector<PlannedEntry>> Plan() {
        std::vector<PlannedEntry> plan;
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
                if (const auto failure = Platform::FlushFile(entry->path())) {
                    Log(4, "Cannot flush " + Text(entry->path()) + ": " +
                               Platform::ErrorText(*failure));
                    return std::nullopt;
                }
                ++files;
            }
            plan.push_back({relative, folder, !folder && !missing});
        }
        if (error) {
            Log(4, "Cannot read the unpacked files: " + Platform::ErrorText(error));
            return std::nullopt;
        }
        if (files == 0) {
            Log(4, "The ZIP archive holds no file that can be unpacked");
            return std::nullopt;
        }
        return plan;
    }

    // Carries the plan out in its order; false at the first step that fails.
    bool Run(const std::vector<PlannedEntry>& plan) {
        int filesPlaced = 0;
        for (std::size_t index = 0; index < plan.size(); ++index) {
            const PlannedEntry& entry = plan[index];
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
            if (!PlaceFile(staged / entry.relative, entry.relative, index)) return false;
            PassFaultPoint(FaultPoint::fileMoved, ++filesPlaced);
        }
        return true;
    }

    // Puts the new names, and the old files' names in the backup folder, on the disk before the
    // journal says that the move is done.
    bool MakeDurable() const {
        std::set<fs::path> folders{backup};
        for (const Step& step : steps) folders.insert(step.target.parent_path());
        for (const fs::path& folder : folders) {
            if (const auto failure = Platform::FlushFolder(folder)) {
                Log(4, "Cannot flush " + Text(folder) + ": " + Platform::ErrorText(*failure));
                return false;
            }
        }
        return true;
    }

    // Takes every step back, the last first: a replaced file goes back over the new one in one
    // rename, a new file moves to the backup folder, which goes with it, a new folder is removed.
    // False when some step could not be taken back.
    bool Undo() {
        bool whole = true;
        HeldFileRetry retry;
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            if (step->folder) {
                std::error_code error;
                fs::remove(step->target, error);
                if (error)
                    Log(4,
                        "Cannot remove " + Text(step->target) + ": " + Platform::ErrorText(error));
                continue;
            }
            const fs::path away = step->replaced.empty()
                                      ? backup / ("new-" + std::to_string(steps.rend() - step))
                                      : step->replaced;
            const auto failure = step->replaced.empty() ? Rename(step->target, away, retry)
                                                        : Rename(away, step->target, retry);
            if (failure) {
                Log(4,
                    "Cannot restore " + Text(step->target) + ": " + Platform::ErrorText(*failure));
                whole = false;
            }
        }
        return whole;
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
        steps.push_back({target, {}, true});
        return true;
    }

    bool PlaceFile(const fs::path& source, const fs::path& relative, std::size_t index) {
        const fs::path target = destination / relative;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        if (fs::is_directory(status)) {
            Log(4,
                "Cannot unpack " + Platform::GenericPathToUtf8(relative) + ": a folder is there");
            return false;
        }
        Step step{target, {}, false};
        if (status.type() != fs::file_type::not_found) {
            step.replaced = backup / KeptFileName(index);
            if (const auto failure = Rename(target, step.replaced, retry)) {
                Log(4, "Cannot replace " + Text(target) + ": " + Platform::ErrorText(*failure));
                return false;
            }
        }
        if (const auto failure = Rename(source, target, retry)) {
            Log(4, "Cannot move " + Platform::GenericPathToUtf8(relative) +
                       " into place: " + Platform::ErrorText(*failure));
            HeldFileRetry restoring;
            if (!step.replaced.empty() && Rename(step.replaced, target, restoring)) {
                Log(4, "Cannot restore " + Text(target));
            }
            return false;
        }
        steps.push_back(step);
        if (const auto failure = Platform::AdoptFolderPermissions(target)) {
            Log(3, "Cannot give " + Text(target) +
                       " the permissions of its folder: " + Platform::ErrorText(*failure));
        }
        return true;
    }

    const fs::path staged;
    const fs::path destination;
    const fs::path backup;
    std::vector<Step> steps;
    // One allowance for the whole move, so that it waits 30 s at most in all.
    HeldFileRetry retry;
};

}  // namespace

bool MoveTreeIntoPlace(const fs::path& staged, const fs::path& destination, const fs::path& backup,
                       MoveJournal& journal) {
    std::error_code error;
    const bool created = fs::create_directory(destination, error);
    const fs::path realDestination = fs::canonical(destination, error);
    if (error) {
        Log(4, "Cannot unpack into " + Text(destination) + ": " + Platform::ErrorText(error));
        return false;
    }
    Move move(staged, realDestination, backup);
    const std::optional<std::vector<PlannedEntry>> plan = move.Plan();
    if (plan && journal.Moving(realDestination, created, *plan)) {
        PassFaultPoint(FaultPoint::journalWritten);
        if (move.Run(*plan) && move.MakeDurable() && journal.Done()) return true;
        // What cannot be taken back now is taken back by the next start, from the journal.
        if (!move.Undo()) {
            journal.Keep();
            return false;
        }
    }
    if (created) fs::remove(destination, error);
    return false;
}

}  // namespace Velmora::UpdateManager
