/*
 * Works out from versions and files on disk how far a product's update has come, and installs it.
 * RefreshStatus sets the status, for one full installer or component by component as
 * IsComponentUpdate decides. InstallSingle and InstallComponents later send a file to RunInstaller
 * or, for a ZIP archive, to ExtractArchive. Both of these open the file as a SignedFile, require a
 * verified signature bound to the expected release, and record that binding before the file is run
 * or unpacked. The status is atomic because the engine's thread reads it while the install thread
 * works.
 */
#include "updatemanager/src/install/Installer.h"

#include <optional>
#include <sstream>

#include "foundation/CLog.h"
#include "platform/processes/process.h"
#include "platform/system/system_error.h"
#include "platform/text/utf8_path.h"
#include "trust/signed_file.h"
#include "updatemanager/src/ParseVersion.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/install/ConfirmFile.h"
#include "updatemanager/src/install/HeldFileRetry.h"
#include "updatemanager/src/install/InstallerRunFolder.h"
#include "updatemanager/src/install/ReleaseCheck.h"
#include "updatemanager/src/install/SignedContentStream.h"
#include "updatemanager/src/install/ZipExtraction.h"

namespace Velmora::UpdateManager {

namespace {

void Log(int level, const std::string& channel, const std::string& text) {
    CLog::Instance()->Log(level, text, channel);
}

// Adds only the quotes that are missing, so an already quoted path is not quoted twice. An empty
// path becomes two quotes: the insert leaves a length of 1, and the length test keeps that one
// character from counting as the closing quote too.
std::string Quoted(const std::string& path) {
    std::string quoted = path;
    if (quoted.empty() || quoted.front() != '"') quoted.insert(quoted.begin(), '"');
    if (quoted.size() == 1 || quoted.back() != '"') quoted.push_back('"');
    return quoted;
}

std::string Unquoted(const std::string& path) {
    std::string unquoted = path;
    if (!unquoted.empty() && unquoted.front() == '"') unquoted.erase(0, 1);
    if (!unquoted.empty() && unquoted.back() == '"') unquoted.pop_back();
    return unquoted;
}

// The quoted path, the silent switches, then the extra arguments as they stand.
std::string CommandLine(const std::string& path, bool silent, const std::string& extraArguments) {
    std::string commandLine = Quoted(path);
    if (silent) commandLine += " /VERYSILENT /NORESTART";
    if (!extraArguments.empty()) commandLine += " " + extraArguments;
    return commandLine;
}

bool Succeeded(const std::optional<int>& exitCode) { return exitCode && *exitCode == 0; }

// Opens and checks the downloaded file once the program that may hold it right after the
// download (a scanner) lets go. `what` says what is not done with an unverified file.
void OpenSigned(std::optional<Trust::SignedFile>& file, const std::filesystem::path& path,
                HeldFileRetry& retry, const std::string& what) {
    // The body runs at least once, so file holds a value on return whether or not it verified;
    // callers must test verified(). A new try replaces the SignedFile of the one before.
    do {
        file.emplace(path);
    } while (retry.WaitBeforeRetry(path, file->accessError()));
    if (file->verified()) return;
    if (file->accessError().code != 0) {
        Log(4, "install",
            "Cannot read " + QuotedPath(path) + " to check its code signature: " +
                Platform::ErrorText(file->accessError()) + "; it is not " + what);
    } else {
        Log(4, "install",
            "The code signature of " + QuotedPath(path) + " is missing or not trusted; it is not " +
                what);
    }
}

void LogStartFailure(const std::filesystem::path& path, const Platform::ProgramRun& run) {
    if (run.askedForAdministratorRights && Platform::IsDeclinedByUser(run.error)) {
        Log(4, "install",
            "The installer " + QuotedPath(path) +
                " needs administrator rights, and the request for them was declined");
    } else {
        Log(4, "install",
            "Cannot start " + QuotedPath(path) +
                (run.askedForAdministratorRights ? " with administrator rights: " : ": ") +
                Platform::ErrorText(run.error));
    }
}

}  // namespace

void Installer::Configure(const std::string& id, const std::string& type, const std::string& url,
                          const std::filesystem::path& installer,
                          const std::filesystem::path& uninstaller, ProductStatus initialStatus,
                          const std::string& installedVersion, const std::string& latestVersion) {
    productId = id;
    productType = type;
    downloadUrl = url;
    installerPath = installer;
    uninstallerPath = uninstaller;
    // Must be set before RefreshStatus, which reads it: a DownloadInProgress passed in survives,
    // and a DownloadInterrupted is not turned into DownloadPaused.
    status = initialStatus;
    downloadedSize = 0;
    RefreshStatus(installedVersion, latestVersion);
    configured = true;
}

bool Installer::IsComponentUpdate() const {
    if (mode != Mode::Undecided) return mode == Mode::Components;
    if (!silent || components.empty()) return false;
    bool someCurrent = false;
    bool everyUrl = true;
    // For example, of three components with URLs, one UpToDate and two UpdateNeeded give true;
    // three UpdateNeeded give false, and the full installer is used.
    for (const InstallerComponent& component : components) {
        someCurrent = someCurrent || (component.state != ProductStatus::UpdateNeeded &&
                                      component.state != ProductStatus::InstallerAvailable);
        everyUrl = everyUrl && !component.url.empty();
    }
    if (!everyUrl) {
        Log(4, "install", "Some of the components have empty download URL");
        return false;
    }
    return someCurrent;
}

std::filesystem::path Installer::GetConfirmPath() const { return ConfirmPathOf(installerPath); }

void Installer::RefreshStatus(const std::string& installedVersion,
                              const std::string& latestVersion) {
    downloadedSize = 0;
    offeredVersion = latestVersion;
    // Returns before the files are looked at: one still being written has no accepted confirm file
    // and would be taken for a paused download.
    if (status == ProductStatus::DownloadInProgress) return;
    const std::uint64_t latest = ParseVersion(latestVersion);
    // With a latest version of 0 the comparison below would call any installed version up to date,
    // so Unknown is set first.
    if (latest == 0) {
        status = ProductStatus::Unknown;
        return;
    }
    if (ParseVersion(installedVersion) >= latest) {
        status = ProductStatus::UpToDate;
        return;
    }
    if (IsComponentUpdate()) {
        RefreshComponents();
    } else {
        RefreshSingleFile();
    }
}

void Installer::MarkPaused() {
    if (status != ProductStatus::DownloadInterrupted) status = ProductStatus::DownloadPaused;
}

// A confirm file beside the installer is not enough: Check must accept the pair too. Without the
// installer the status is UpdateNeeded, with an accepted pair InstallerAvailable, and anything
// between counts as a partial download whose size is reported. When the first test fails with an
// error, exists returns false, so the file counts as absent.
void Installer::RefreshSingleFile() {
    std::error_code error;
    const bool fileThere = std::filesystem::exists(installerPath, error);
    const bool confirmThere = !error && std::filesystem::exists(GetConfirmPath(), error);
    if (error) {
        Log(3, "update_manager",
            "Failed to check file existence. (" + Platform::ErrorText(error) + ")");
    }
    if (!fileThere) {
        downloadedSize = 0;
        status = ProductStatus::UpdateNeeded;
    } else if (confirmThere && confirmChecks.Check(installerPath, GetConfirmPath())) {
        status = ProductStatus::InstallerAvailable;
    } else {
        downloadedSize = GetFileSizeOrZero(installerPath);
        MarkPaused();
    }
}

// Gives each component a state and looks for its file; if the files found all have a confirm file,
// the pairs are checked; otherwise, or when a check fails, the sizes found become downloadedSize.
// For example, a confirmed file of 40 MB and a partial one of 10 MB give 50 MB and a paused
// download.
void Installer::RefreshComponents() {
    bool someFileThere = false;
    bool everyFileConfirmed = true;
    std::int64_t total = 0;
    std::error_code error;
    for (InstallerComponent& component : components) {
        if (component.installedHash == component.hash) {
            component.state = ProductStatus::UpToDate;
        } else if (!component.url.empty() && !component.filePath.empty()) {
            component.state = ProductStatus::UpdateNeeded;
        } else {
            component.state = ProductStatus::Unknown;
        }
        // Stopping at the first error also keeps it for the log below, since a later exists that
        // succeeds would clear it.
        if (component.state != ProductStatus::UpdateNeeded || error) continue;
        // Once testing failed, the files not yet tested count as absent.
        const bool fileThere = std::filesystem::exists(component.filePath, error);
        if (error || !fileThere) continue;
        const bool confirmThere = std::filesystem::exists(ConfirmPathOf(component.filePath), error);
        someFileThere = true;
        everyFileConfirmed = everyFileConfirmed && confirmThere && !error;
        total += GetFileSizeOrZero(component.filePath);
    }
    if (error) {
        Log(3, "update_manager",
            "Failed to check file existence. (" + Platform::ErrorText(error) + ")");
    }

    if (!someFileThere) {
        downloadedSize = 0;
        status = ProductStatus::UpdateNeeded;
        return;
    }
    if (everyFileConfirmed) {
        bool allPass = true;
        for (InstallerComponent& component : components) {
            if (component.state != ProductStatus::UpdateNeeded) continue;
            if (confirmChecks.Check(component.filePath, ConfirmPathOf(component.filePath))) {
                component.state = ProductStatus::InstallerAvailable;
            } else {
                allPass = false;
            }
        }
        if (allPass) {
            status = ProductStatus::InstallerAvailable;
            return;
        }
    }
    downloadedSize = total;
    // A component is Unknown when its hash differs and it lacks a URL or a file path. One such
    // component makes the status UpdateNeeded instead of paused, though downloadedSize keeps the
    // total.
    bool allKnown = true;
    for (const InstallerComponent& component : components) {
        allKnown = allKnown && (component.state == ProductStatus::UpdateNeeded ||
                                component.state == ProductStatus::InstallerAvailable ||
                                component.state == ProductStatus::UpToDate);
    }
    if (allKnown) {
        MarkPaused();
    } else {
        status = ProductStatus::UpdateNeeded;
    }
}

void Installer::InstallSingle() {
    Log(1, "install", "Run " + QuotedPath(installerPath) + " " + extraArguments);
    installProgress = -1.0;
    verifiedRelease.reset();
    try {
        // This overload of exists throws when the file cannot be looked at, which ends in FailRun;
        // a file that is merely gone sets the status back to UpdateNeeded.
        if (!std::filesystem::exists(installerPath)) {
            Log(4, "install", QuotedPath(installerPath) + " does not exist");
            status = ProductStatus::UpdateNeeded;
            return;
        }
        const Trust::ReleaseBinding release{productId, offeredVersion};
        const bool done = GetInstallerExtension(installerPath) == ".zip"
                              ? ExtractArchive(installerPath, release)
                              : RunInstaller(Platform::PathToUtf8(installerPath), silent, release);
        status = done ? ProductStatus::InstallComplete : ProductStatus::Error;
    } catch (const std::exception& error) {
        // The exception must not go further: Run on the install thread catches nothing, and an
        // exception that leaves a thread's function ends the whole process.
        FailRun(error);
    }
}

// Installs in the order of the list and stops at the first failure, leaving the later components
// as they were. Those already done are InstallComplete, so a second call without a refresh would
// skip them. A component's release is named by its kind and hash, where InstallSingle uses the
// product id and the offered version.
void Installer::InstallComponents() {
    installProgress = -1.0;
    verifiedRelease.reset();
    try {
        for (InstallerComponent& component : components) {
            if (component.state != ProductStatus::InstallerAvailable) continue;
            Log(1, "install", "Run " + QuotedPath(component.filePath) + " " + extraArguments);
            if (!std::filesystem::exists(component.filePath)) {
                Log(4, "install", QuotedPath(component.filePath) + " does not exist");
                status = ProductStatus::UpdateNeeded;
                return;
            }
            const Trust::ReleaseBinding release{component.kind, component.hash};
            if (GetInstallerExtension(component.filePath) == ".zip") {
                if (!ExtractArchive(component.filePath, release)) {
                    component.state = ProductStatus::Error;
                    status = ProductStatus::Error;
                    return;
                }
            } else if (!RunInstaller(Platform::PathToUtf8(component.filePath), silent, release)) {
                status = ProductStatus::Error;
                Log(4, "install", "Error during install of " + QuotedPath(component.filePath));
                return;
            }
            component.state = ProductStatus::InstallComplete;
            status = ProductStatus::InstallInProgress;
        }
        status = ProductStatus::InstallComplete;
    } catch (const std::exception& error) {
        FailRun(error);
    }
}

void Installer::FailRun(const std::exception& error) {
    Log(4, "install", std::string("Failed to run installer: ") + error.what());
    // Left "in progress", the installation would never end for those who wait on it.
    status = ProductStatus::Error;
}

bool Installer::RunInstaller(const std::string& path, bool runSilent,
                             const Trust::ReleaseBinding& expected) {
    Log(1, "install", std::string("Open") + (runSilent ? " silent" : "") + " installer " + path);
    // Copied and cleared before anything can fail, so a run that is refused uses the arguments up
    // as well.
    const std::string extra = extraArguments;
    extraArguments.clear();
    // What runs is the file as it was verified, whatever takes its name in the meantime.
    const std::filesystem::path file = Platform::PathFromUtf8(Unquoted(path));
    // One object for both opening the download and starting the copy, so the two share a single 30
    // s limit.
    HeldFileRetry retry;
    std::optional<Trust::SignedFile> download;
    OpenSigned(download, file, retry, "started");
    if (!download->verified() || !IsBoundTo(*download, expected)) return false;
    // Recorded only after both checks passed, and before the start: it stays set even when the
    // program then fails.
    verifiedRelease = download->binding();
    // Never from the download's folder, whose other files it would load as its own libraries.
    const InstallerRunFolder runFolder(*download);
    const Trust::SignedFile* program = runFolder.program();
    if (program == nullptr) return false;
    const std::string commandLine =
        CommandLine(Platform::PathToUtf8(program->path()), runSilent, extra);
    Platform::ProgramRun run;
    do {
        run = Trust::RunVerifiedProgram(*program, commandLine);
    } while (!run.exitCode && retry.WaitBeforeRetry(program->path(), run.error));
    if (!run.exitCode) LogStartFailure(program->path(), run);
    return Succeeded(run.exitCode);
}

bool RunUninstaller(const std::string& path, bool silent) {
    Log(1, "install", std::string("Open") + (silent ? " silent" : "") + " uninstaller " + path);
    // Accepts the path with or without quotes: they are taken off for the file to start, while
    // CommandLine adds those that are missing.
    return Succeeded(Platform::RunAndWait(Platform::PathFromUtf8(Unquoted(path)),
                                          CommandLine(path, silent, "")));
}

bool Installer::ExtractArchive(const std::filesystem::path& archive,
                               const Trust::ReleaseBinding& expected) {
    const std::filesystem::path destination =
        extractFolder.empty() ? archive.parent_path() : Platform::PathFromUtf8(extractFolder);
    // An archive puts files in place as surely as an installer runs: it needs the same signature,
    // and what is unpacked is the signed content read from the file that was verified.
    HeldFileRetry retry;
    std::optional<Trust::SignedFile> signedArchive;
    OpenSigned(signedArchive, archive, retry, "unpacked");
    if (!signedArchive->verified() || !IsBoundTo(*signedArchive, expected)) return false;
    verifiedRelease = signedArchive->binding();
    // Built on signedArchive, which is declared first and so outlives it.
    SignedContentStream content(*signedArchive);
    return ExtractZip(content, destination);
}

}  // namespace Velmora::UpdateManager
