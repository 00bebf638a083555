/*
 * Gives a verified installer a folder of its own to run from. The constructor creates the folder,
 * copies the file there under its own name and opens the copy; whichever of these steps fails,
 * copy ends up empty and program() returns null.
 */
#include "updatemanager/src/install/InstallerRunFolder.h"

#include "foundation/CLog.h"
#include "platform/files/held_file_copy.h"
#include "updatemanager/src/download/FileChecks.h"

namespace Velmora::UpdateManager {

namespace {

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, "install"); }

}  // namespace

InstallerRunFolder::InstallerRunFolder(const Trust::SignedFile& download)
    : folder(WorkFolder::Create("run", "to run the installer from")) {
    if (!folder) return;
    const std::filesystem::path target = folder->path() / download.path().filename();
    if (const std::optional<Platform::SystemError> error =
            Platform::CopyHeldFile(download.file(), target)) {
        Log(4, "Cannot copy " + QuotedPath(download.path()) + " to " + QuotedPath(target) + ": " +
                   Platform::ErrorText(*error));
        return;
    }
    copy.emplace(target);
    // Checked in its own right, since the download's signature says nothing about the bytes
    // written to target.
    if (!copy->verified()) {
        Log(4, "The copy " + QuotedPath(target) +
                   " of the installer does not verify; it is not started");
        copy.reset();
    }
}

}  // namespace Velmora::UpdateManager
