#include "updatemanager/src/install/InstallerRunFolder.h"

#include <boost/algorithm/string/predicate.hpp>
#include <random>
#include <string>

#include "foundation/CLog.h"
#include "platform/files/held_file_copy.h"
#include "platform/files/private_folder.h"
#include "platform/system/known_folders.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/install/HeldFileRetry.h"

namespace Velmora::UpdateManager {

namespace fs = std::filesystem;

namespace {

const std::string runPrefix = "run-";
const std::string markExtension = ".lock";

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, "install"); }

fs::path MarkOf(const fs::path& runFolder) {
    return fs::path(runFolder) += Platform::PathFromUtf8(markExtension);
}

// Removes a run folder while its mark is held, trying again while another program still holds
// a file in it. False, logged, when it will not go.
bool RemoveRunFolder(const fs::path& runFolder) {
    const std::optional<Platform::SystemError> error =
        HeldFileRetry().Retry(runFolder, [&] { return Platform::RemoveFolderTree(runFolder); });
    if (!error) return true;
    Log(3, "Cannot remove " + QuotedPath(runFolder) + ": " + Platform::ErrorText(*error) +
               "; a later start removes it");
    return false;
}

}  // namespace

InstallerRunFolder::InstallerRunFolder(const Trust::SignedFile& download) {
    const std::optional<fs::path> root =
        PrepareInstallerRunFoldersRoot("to run the installer from");
    if (!root) return;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && !folder; ++attempt) {
        const fs::path candidate =
            *root / Platform::PathFromUtf8(runPrefix + std::to_string(random()));
        mark = Platform::LockFile::CreateNew(MarkOf(candidate));
        if (!mark) continue;
        folder.emplace(candidate);
        if (folder->path.empty()) {
            folder.reset();
            mark.reset();
        }
    }
    if (!folder) {
        Log(4, "Cannot create a private folder in " + QuotedPath(*root) + " to run the installer");
        return;
    }
    const fs::path target = folder->path / download.path().filename();
    if (const std::optional<Platform::SystemError> error =
            Platform::CopyHeldFile(download.file(), target)) {
        Log(4, "Cannot copy " + QuotedPath(download.path()) + " to " + QuotedPath(target) + ": " +
                   Platform::ErrorText(*error));
        return;
    }
    copy.emplace(target);
    if (!copy->verified()) {
        Log(4, "The copy " + QuotedPath(target) +
                   " of the installer does not verify; it is not started");
        copy.reset();
    }
}

InstallerRunFolder::~InstallerRunFolder() {
    copy.reset();
    if (!folder) return;
    RemoveRunFolder(folder->path);
    // Removed above, with the waiting and the logging that a run folder calls for.
    folder->path.clear();
    folder.reset();
    mark.reset();
}

std::optional<fs::path> InstallerRunFoldersRoot() {
    const std::optional<fs::path> local =
        Platform::KnownFolder(Platform::KnownFolderKind::LocalAppData);
    if (!local) return std::nullopt;
    return *local / "Velmora" / "Updater";
}

std::optional<fs::path> PrepareInstallerRunFoldersRoot(const std::string& purpose) {
    const std::optional<fs::path> root = InstallerRunFoldersRoot();
    if (!root) {
        Log(4, "Cannot find the local application data folder " + purpose);
        return std::nullopt;
    }
    std::error_code ignored;
    fs::create_directories(root->parent_path(), ignored);
    const std::optional<Platform::SystemError> error = Platform::CreatePrivateFolder(*root);
    if (error && !Platform::IsAlreadyExisting(*error)) {
        Log(4, "Cannot create " + QuotedPath(*root) + ": " + Platform::ErrorText(*error));
        return std::nullopt;
    }
    return root;
}

void RemoveAbandonedInstallerRunFolders() {
    const std::optional<fs::path> root = InstallerRunFoldersRoot();
    if (!root) return;
    std::error_code error;
    for (fs::directory_iterator entry(*root, error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path path = entry->path();
        const std::string name = Platform::PathToUtf8(path.filename());
        if (!boost::algorithm::starts_with(name, runPrefix)) continue;
        std::error_code ignored;
        if (boost::algorithm::ends_with(name, markExtension)) {
            // A mark without its folder: the run died before making it or after removing it.
            const fs::path runFolder = path.parent_path() / path.stem();
            if (!fs::exists(fs::symlink_status(runFolder, ignored))) {
                Platform::LockFile::TakeAbandoned(path);
            }
            continue;
        }
        const fs::path markFile = MarkOf(path);
        std::unique_ptr<Platform::LockFile> mark = Platform::LockFile::TakeAbandoned(markFile);
        // No mark at all: the run died while its folder was being removed.
        if (!mark && !fs::exists(fs::symlink_status(markFile, ignored))) {
            mark = Platform::LockFile::CreateNew(markFile);
        }
        if (!mark) continue;
        if (RemoveRunFolder(path)) {
            Log(1, "Removed " + QuotedPath(path) + ", left by an installer run that did not end");
        }
    }
}

}  // namespace Velmora::UpdateManager
