#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "trust/release_binding.h"
#include "updatemanager/src/Component.h"
#include "updatemanager/src/ProductStatus.h"
#include "updatemanager/src/install/ConfirmFile.h"

namespace Velmora::UpdateManager {

// One product's installer: where its download lies, how it is run, and the product's status as
// far as downloading and installing go. The engine's thread configures and refreshes it; while
// the install thread holds it, the engine reads only status and installProgress.
class Installer {
public:
    virtual ~Installer() = default;

    void Configure(const std::string& productId, const std::string& productType,
                   const std::string& downloadUrl, const std::filesystem::path& installerPath,
                   const std::filesystem::path& uninstallerPath, ProductStatus status,
                   const std::string& installedVersion, const std::string& latestVersion);

    // Recomputes status and downloadedSize from the versions and from the files on disk; a
    // running download is left alone.
    void RefreshStatus(const std::string& installedVersion, const std::string& latestVersion);

    // Whether the update goes component by component: silent, some component already current,
    // and every component downloadable. When all need updating the full installer is simpler.
    // Once the mode is kept, it alone answers.
    bool IsComponentUpdate() const;

    // How the update goes. Kept from the launch of the download (or of the installer, for files
    // found on disk) until the files are gone, so that the installation runs the files that were
    // downloaded even when silent changed in between.
    enum class Mode { Undecided, SingleFile, Components };
    void KeepMode() {
        if (mode == Mode::Undecided)
            mode = IsComponentUpdate() ? Mode::Components : Mode::SingleFile;
    }

    std::filesystem::path GetConfirmPath() const;

    // Run on the install thread for a record in "install in progress". An error that stops the
    // run (a file that cannot be looked at, for one) ends it in "error", logged.
    void InstallSingle();
    void InstallComponents();

    // Verifies the file's code signature and that it is bound to the release `expected`
    // (ReleaseCheck.h), then runs a verified copy of it from a private folder of its own
    // (InstallerRunFolder), never from the download's folder, and waits; true when it exits
    // with 0. The command line names the copy. extraArguments is used up by the run.
    bool RunInstaller(const std::string& path, bool silent, const Trust::ReleaseBinding& expected);

    // Verifies the ZIP installer's code signature and that it is bound to the release
    // `expected`, then unpacks its signed content into extractFolder, or beside the archive when
    // that is empty; all or nothing (ExtractZip). False, with nothing unpacked, when the
    // signature is missing, not trusted, or bound to another release.
    bool ExtractArchive(const std::filesystem::path& archive,
                        const Trust::ReleaseBinding& expected);

    bool configured = false;
    std::string productId;
    std::string productType;
    std::string downloadUrl;
    // The latest version as last refreshed: the one the installer must be signed for.
    std::string offeredVersion;
    // The release that the verified signature of the file last run or unpacked names, once it
    // was found bound to the release expected; nothing before. What is recorded as installed:
    // the signed text, never the server's.
    std::optional<Trust::ReleaseBinding> verifiedRelease;
    std::filesystem::path installerPath;
    std::filesystem::path uninstallerPath;
    std::int64_t downloadedSize = 0;
    std::atomic<ProductStatus> status{ProductStatus::Error};
    bool silent = false;
    std::string extraArguments;
    std::string extractFolder;
    // Unknown (-1) until an installer reports progress, so nothing is shown before that.
    std::atomic<double> installProgress{-1.0};
    std::vector<InstallerComponent> components;
    Mode mode = Mode::Undecided;

private:
    void RefreshSingleFile();
    void RefreshComponents();
    // The step after a partial download was found: paused, unless it broke off before.
    void MarkPaused();
    void FailRun(const std::exception& error);

    ConfirmCheckMemo confirmChecks;
};

// Runs an uninstaller already on this computer (no signature check) and waits; true when it
// exits with 0.
bool RunUninstaller(const std::string& path, bool silent);

}  // namespace Velmora::UpdateManager
