/*
 * Gives each run folders of its own under one per-user root and clears away those that dead runs
 * left behind. Creation takes the lock file first and the folder second, and destruction goes the
 * other way round, so a folder in use has a held mark beside it. The sweep relies on that order:
 * it takes over a folder's mark before it lets the caller finish the recorded work and removes the
 * folder.
 */
#include "updatemanager/src/install/WorkFolder.h"

#include <boost/algorithm/string/predicate.hpp>
#include <random>
#include <vector>

#include "foundation/CLog.h"
#include "platform/files/private_folder.h"
#include "platform/system/known_folders.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/install/HeldFileRetry.h"

namespace Velmora::UpdateManager {

namespace fs = std::filesystem;

namespace {

const std::string markExtension = ".lock";
const char* const kinds[] = {"run-", "move-"};

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, "install"); }

// Appends to the name instead of adding a path step, so "run-12" gets "run-12.lock" beside it. The
// mark can then be made before the folder and outlast its removal.
fs::path MarkOf(const fs::path& folder) {
    return fs::path(folder) += Platform::PathFromUtf8(markExtension);
}

// Looks at the path itself without following a link, so a link whose target is gone still counts
// as existing.
bool Exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// "<kind>-<digits>", the name of a work folder and nothing else.
bool IsWorkFolderName(const std::string& name) {
    for (const std::string kind : kinds) {
        // A bare "run-" has to be refused here, since the digit search below finds no wrong
        // character in an empty rest. "run-12" passes, while "run-12.lock" fails at the dot.
        if (!boost::algorithm::starts_with(name, kind) || name.size() == kind.size()) continue;
        return name.find_first_not_of("0123456789", kind.size()) == std::string::npos;
    }
    return false;
}

// Removes a work folder while its mark is held; false, logged, when it will not go.
bool Remove(const fs::path& folder) {
    const std::optional<Platform::SystemError> error =
        HeldFileRetry().Retry(folder, [&] { return Platform::RemoveFolderTree(folder); });
    if (!error) return true;
    Log(3, "Cannot remove " + QuotedPath(folder) + ": " + Platform::ErrorText(*error) +
               "; a later start removes it");
    return false;
}

std::optional<fs::path> PreparedRoot(const std::string& purpose) {
    const std::optional<fs::path> root = WorkFoldersRoot();
    if (!root) {
        Log(4, "Cannot find the local application data folder " + purpose);
        return std::nullopt;
    }
    std::error_code ignored;
    // A failure here needs no report of its own: the root cannot be created then either, and that
    // error is logged.
    fs::create_directories(root->parent_path(), ignored);
    const std::optional<Platform::SystemError> error = Platform::CreatePrivateFolder(*root);
    // The root is shared and outlives each run, so finding it already there is the normal case.
    if (error && !Platform::IsAlreadyExisting(*error)) {
        Log(4, "Cannot create " + QuotedPath(*root) + ": " + Platform::ErrorText(*error));
        return std::nullopt;
    }
    return root;
}

}  // namespace

std::unique_ptr<WorkFolder> WorkFolder::Create(const std::string& kind,
                                               const std::string& purpose) {
    const std::optional<fs::path> root = PreparedRoot(purpose);
    if (!root) return nullptr;
    std::random_device random;
    // A number whose mark cannot be made is passed over for another one; the bound keeps a root
    // where no mark can be made from looping forever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            *root / Platform::PathFromUtf8(kind + "-" + std::to_string(random()));
        std::unique_ptr<Platform::LockFile> mark = Platform::LockFile::CreateNew(MarkOf(candidate));
        if (!mark) continue;
        const std::optional<Platform::SystemError> error = Platform::CreatePrivateFolder(candidate);
        if (!error) return std::unique_ptr<WorkFolder>(new WorkFolder(std::move(mark), candidate));
        // A folder that already has this name costs one attempt, and its new mark is released as
        // the loop goes on. Another error would likely meet the next number too, so it ends the
        // search.
        if (!Platform::IsAlreadyExisting(*error)) {
            Log(4, "Cannot create " + QuotedPath(candidate) + ": " + Platform::ErrorText(*error));
            return nullptr;
        }
    }
    Log(4, "Cannot create a folder of its own in " + QuotedPath(*root) + " " + purpose);
    return nullptr;
}

WorkFolder::~WorkFolder() {
    // The mark is a member and so is released only after this body, when the removal is over.
    if (!kept) Remove(folder);
}

std::optional<fs::path> WorkFoldersRoot() {
    const std::optional<fs::path> local =
        Platform::KnownFolder(Platform::KnownFolderKind::LocalAppData);
    if (!local) return std::nullopt;
    return *local / "Velmora" / "Updater";
}

void SweepAbandonedWorkFolders(const std::function<bool(const fs::path&)>& finish) {
    const std::optional<fs::path> root = WorkFoldersRoot();
    if (!root) return;
    // Named first, handled after: what is handled changes the folder.
    std::vector<std::string> names;
    std::error_code error;
    // A root that does not exist yet gives an empty list. If reading breaks off midway, the names
    // collected so far are still handled.
    for (fs::directory_iterator entry(*root, error), end; !error && entry != end;
         entry.increment(error)) {
        names.push_back(Platform::PathToUtf8(entry->path().filename()));
    }
    for (const std::string& name : names) {
        const fs::path path = *root / Platform::PathFromUtf8(name);
        if (boost::algorithm::ends_with(name, markExtension)) {
            // A mark without its folder: the run died before making it or after removing it.
            const std::string folder = name.substr(0, name.size() - markExtension.size());
            if (IsWorkFolderName(folder) && !Exists(*root / Platform::PathFromUtf8(folder))) {
                // The lock is let go at once, as there is no folder left to guard.
                Platform::LockFile::TakeAbandoned(path);
            }
            continue;
        }
        if (!IsWorkFolderName(name)) continue;
        const fs::path markFile = MarkOf(path);
        // Null can mean that a live run holds the mark or that there is no mark file; the check
        // for the file tells the two apart.
        std::unique_ptr<Platform::LockFile> mark = Platform::LockFile::TakeAbandoned(markFile);
        // No mark at all: the run died while its folder was being removed, or kept it.
        if (!mark && !Exists(markFile)) mark = Platform::LockFile::CreateNew(markFile);
        // The mark is tested first, so the callback never sees a folder this process has not
        // claimed. When it returns false the folder stays for a later start. The mark is held
        // until the end of this pass, past the removal.
        if (!mark || !finish(path)) continue;
        if (Remove(path)) {
            Log(1, "Removed " + QuotedPath(path) + ", left by a run that did not end");
        }
    }
}

}  // namespace Velmora::UpdateManager
