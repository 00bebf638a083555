#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/lock_file.h"

namespace Velmora::UpdateManager {

// A folder of the updater's own for one piece of work that must not outlive its run: a folder an
// installer runs from ("run-N"), or the journal of a ZIP move ("move-N"). It lies in
// WorkFoldersRoot(), only this user can enter it, and it is marked as live by a lock file
// "<name>.lock" held beside it (not in it), made before the folder and dropped after it; so a
// folder whose mark nobody holds belongs to a run that died, and SweepAbandonedWorkFolders, at
// the next start, finishes what it records and removes it.
class WorkFolder {
public:
    // A fresh folder "<kind>-N" (N random); null, logged, when none could be made. `purpose`
    // ends the line logged when the root is not known ("to run the installer from").
    static std::unique_ptr<WorkFolder> Create(const std::string& kind, const std::string& purpose);
    // Removes the folder, waiting while another program holds a file in it (HeldFileRetry),
    // then drops the mark; unless Keep() was called. A folder that will not go is logged and
    // left to a later start.
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return folder; }
    // Leaves the folder, and what it records, to the next start; the mark still goes.
    void Keep() { kept = true; }

private:
    WorkFolder(std::unique_ptr<Platform::LockFile> mark, std::filesystem::path folder)
        : mark(std::move(mark)), folder(std::move(folder)) {}

    std::unique_ptr<Platform::LockFile> mark;
    std::filesystem::path folder;
    bool kept = false;
};

// "Velmora/Updater" in the user's local application data; nothing when that is not known.
// Shared by every updater of this user, whatever product each one updates. Any thread.
std::optional<std::filesystem::path> WorkFoldersRoot();

// Every work folder whose run ended without removing it (killed, crashed, or kept): `finish` is
// called with it while this process holds its mark, and the folder is removed when it returns
// true; those of live runs, another updater's included, are left alone, and so are the marks
// they hold. Called once as the engine starts, before anything is asked of the network. Logs
// what it removes and what will not go.
void SweepAbandonedWorkFolders(const std::function<bool(const std::filesystem::path&)>& finish);

}  // namespace Velmora::UpdateManager
