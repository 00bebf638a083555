#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/lock_file.h"
#include "trust/signed_file.h"
#include "updatemanager/src/install/PrivateFolder.h"

namespace Velmora::UpdateManager {

// A downloaded installer is never started where it was downloaded: a program loads libraries
// from its own folder first, and anything may lie beside a download. It runs from a folder of
// its own that only this user can enter and that holds nothing but a copy of it.
//
// Each run gets a folder "run-N" (N random) in InstallerRunFoldersRoot(), marked as live by a
// lock file "run-N.lock" held beside it (not in it, which holds the installer alone). The mark is
// made before the folder and dropped after it, so a folder whose mark nobody holds belongs to a
// run that died.
class InstallerRunFolder {
public:
    // Copies the verified `download`, through its hold, into a fresh run folder and opens the
    // copy as a SignedFile, which must verify in turn. On failure (logged) program() is null.
    // Runs on the install thread; blocks while it copies.
    explicit InstallerRunFolder(const Trust::SignedFile& download);
    // Lets go of the copy and removes the folder, waiting while another program holds its file
    // (HeldFileRetry); a folder that will not go is logged and left to a later start.
    ~InstallerRunFolder();
    InstallerRunFolder(const InstallerRunFolder&) = delete;
    InstallerRunFolder& operator=(const InstallerRunFolder&) = delete;

    // The copy to run, held open and verified; null when none could be made.
    const Trust::SignedFile* program() const { return copy ? &*copy : nullptr; }

private:
    std::unique_ptr<Platform::LockFile> mark;
    std::optional<PrivateFolder> folder;
    std::optional<Trust::SignedFile> copy;
};

// "Velmora/Updater" in the user's local application data; nothing when that is not known.
// Shared by every updater of this user, whatever product each one updates. Any thread.
std::optional<std::filesystem::path> InstallerRunFoldersRoot();

// InstallerRunFoldersRoot(), made private when this user has none yet; nothing, logged, when it
// is not known or cannot be made. `purpose` ends the line logged when it is not known ("to run
// the installer from"). Any thread.
std::optional<std::filesystem::path> PrepareInstallerRunFoldersRoot(const std::string& purpose);

// Removes the run folders (and their marks) of runs that ended without removing them, killed or
// crashed; those of live runs, another updater's included, stay. Called once as the engine
// starts, before anything is asked of the network. Logs what it removes and what will not go.
void RemoveAbandonedInstallerRunFolders();

}  // namespace Velmora::UpdateManager
