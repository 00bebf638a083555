/*
 * Drives one update from download to install and then ends the program. Start registers the
 * product and launches the download; after that, status arrives through change events, handled by
 * ShowStatus, and through the timer, which also restarts broken downloads and has the engine
 * process install results. Outcomes are kept as flags: a failed download or a finished install
 * asks for the end and a relaunch, while a failed install waits for the user. Once the window is
 * up, these endings go through closeButtonPressed, which holds the end back while an installer
 * runs.
 */
#include "app/UpdaterWindow.h"

#include <iostream>
#include <stdexcept>

#include "platform/desktop/terminal.h"
#include "platform/desktop/window_layer.h"
#include "updatemanager/src/ScannedProduct.h"
#include "updatemanager/src/download/UrlForLog.h"

namespace Velmora::Updater {

namespace {

using UpdateManager::ProductStatus;
using RestartClock = UpdateManager::DownloadRestarts::Clock;

// The request header that carries the release affinity to the resources server.
const std::string affinityHeader = "Rel-Affinity";

}  // namespace

UpdaterWindow::SecondaryWindow::SecondaryWindow()
    : juce::DocumentWindow("Log window", juce::Colour(0xffffffff), juce::DocumentWindow::allButtons,
                           true) {}

// Only hides the window, because it is a member of UpdaterWindow and is destroyed with it.
void UpdaterWindow::SecondaryWindow::closeButtonPressed() { setVisible(false); }

// The callbacks capture this but run only on a click, when all members exist. An empty server
// selects the default one, and an empty affinity leaves the request headers unset.
UpdaterWindow::UpdaterWindow(const std::string& sku, const std::string& server,
                             const std::string& affinity,
                             const std::filesystem::path& productExecutable)
    : juce::DocumentWindow("Auto Update", juce::Colour(0xffd3d3d3),
                           juce::DocumentWindow::closeButton, true),
      panel(
          "main", [this] { OnLaunchInstaller(); }, [this] { closeButtonPressed(); }),
      updateManager("", server.empty() ? UPDATER_DEFAULT_SERVER : server),
      productKey{sku, "soft"},
      productExecutable(productExecutable) {
    if (!affinity.empty()) updateManager.requestHeaders = {{affinityHeader, affinity}};
}

// Stops the timer and the events before the members they use are destroyed. A virtual call from a
// destructor reaches this class's Stop, not an override in a derived class.
UpdaterWindow::~UpdaterWindow() { Stop(); }

// The steps that can refuse the update come before the window is shown, and each refusal reports
// one line and returns false. The timer starts last, so no tick meets a half-prepared window.
bool UpdaterWindow::Start() {
    panel.setBounds(0, 0, 500, 120);
    setBackgroundColour(juce::Colour(0xfff7f7f7));
    downloadRestarts.Reset();
    try {
        updateManager.AddProduct(
            UpdateManager::ScannedProduct(productKey, productKey.id, "0.0", ""));
        updateManager.EventSource<UpdateManager::ProductChangedEvent>::AddListener(this);
        const UpdateManager::ProductEntry& product = updateManager.GetProduct(productKey);
        // The status is read directly here, as this object began to listen only after AddProduct.
        const ProductStatus status = product.installer.status;
        if (status == ProductStatus::Unknown || status == ProductStatus::Error) {
            ReportStartFailure("the resources server could not be reached or gave no release of " +
                               productKey.id + " (" + QueryForLog() + ")");
            return false;
        }
        // No answer may take the product back to an older release than it had.
        const std::string refusal = updateManager.OfferRefusal(productKey, productExecutable);
        if (!refusal.empty()) {
            ReportStartFailure(refusal);
            return false;
        }
        if (!updateManager.LaunchDownload(productKey, 1)) {
            ReportStartFailure("the download of " +
                               UpdateManager::UrlForLog(product.installer.downloadUrl) +
                               " could not be started");
            return false;
        }
    } catch (const std::exception&) {
        ReportStartFailure("the resources server's answer about " + productKey.id +
                           " could not be read (" + QueryForLog() + ")");
        return false;
    }
    panel.SetMessage("Downloading latest version...");

    // JUCE asks the look to draw the title bar only when it is not the native one. A height of 46
    // gives a title font of 18.4.
    setUsingNativeTitleBar(false);
    setTitleBarHeight(46);
    if (juce::Button* close = getCloseButton()) {
        close->setLookAndFeel(&juce::LookAndFeel::getDefaultLookAndFeel());
    }
    centreWithSize(panel.getWidth(), panel.getHeight());
    setTitleBarTextCentred(true);
    setVisible(true);
    // The panel is a member, so the window must not delete it. The second argument fits the window
    // around the panel's 500 by 120.
    setContentNonOwned(&panel, true);
    toFront(true);
    setAlwaysOnTop(true);
    // The framework marks the band only where the display knows its name already; this does
    // it on every display, as the installer's run takes the window out of it and back.
    KeepAbove(true);
    startTimer(50);
    return true;
}

void UpdaterWindow::Stop() {
    stopTimer();
    updateManager.EventSource<UpdateManager::ProductChangedEvent>::RemoveListener(this);
}

// The event only signals that something changed, and the status is read anew. Standard exceptions
// stop here instead of passing back into the engine, and end the update as failed.
void UpdaterWindow::OnEvent(const UpdateManager::ProductChangedEvent&) {
    try {
        ShowStatus(updateManager.GetProduct(productKey).installer.status);
    } catch (const std::out_of_range&) {
        ProductLost();
    } catch (const std::exception&) {
        FailUpdate();
    }
}

void UpdaterWindow::ShowStatus(ProductStatus status) {
    UpdateManager::ProductEntry& product = updateManager.GetProduct(productKey);
    switch (status) {
        case ProductStatus::UpdateNeeded:
        case ProductStatus::DownloadInProgress:
            downloadRestarts.Reset();
            panel.SetMessage("Downloading latest version...");
            panel.SetProgress(product.downloader->GetProgress());
            break;
        case ProductStatus::DownloadPaused:
        case ProductStatus::DownloadInterrupted:
            // When Broke returns true, the download waits until timerCallback finds the restart
            // due and launches it again; false ends the update.
            if (!downloadRestarts.Broke(product.downloader->GetProgress(), RestartClock::now())) {
                FailUpdate();
            }
            break;
        case ProductStatus::DownloadError:
        case ProductStatus::Error:
            ShowFailure();
            break;
        case ProductStatus::InstallerAvailable:
            // The automatic install is launched once, and a repeated status is ignored. The flag
            // is set before the launch because InstallRunning and ShowFailure rely on it to tell
            // the install from the download.
            if (installStarted) break;
            installStarted = true;
            KeepAbove(false);
            updateManager.LaunchInstaller(productKey, true, "", "");
            panel.SetMessage("Install in progress...");
            // A negative value empties the bar and removes its percentage until installProgress
            // reaches 0 or more.
            panel.SetProgress(-1.0);
            break;
        case ProductStatus::InstallInProgress:
            panel.SetMessage("Install in progress...");
            if (product.installer.installProgress >= 0.0) {
                panel.SetProgress(product.installer.installProgress);
            }
            break;
        case ProductStatus::InstallComplete:
            updateManager.CancelDownload(productKey);
            // The flags are set before the close because the application reads them at shutdown.
            // If InstallRunning still holds this close back, quitRequested makes the timer repeat
            // it.
            relaunch = true;
            updateSucceeded = true;
            quitRequested = true;
            closeButtonPressed();
            break;
        default:
            std::cout << "Update status not handled: " << static_cast<int>(status) << std::flush;
            break;
    }
}

void UpdaterWindow::timerCallback() {
    // Stays false when the engine throws; the handlers below then ask for the end through
    // quitRequested instead.
    bool installOver = false;
    try {
        // Restarts and engine updates come first, so the status read below is the one this tick
        // produced.
        if (downloadRestarts.RestartDue(RestartClock::now())) {
            updateManager.LaunchDownload(productKey, 0);
        }
        updateManager.UpdateProductStates();
        updateManager.ProcessInstallResults();
        UpdateManager::ProductEntry& product = updateManager.GetProduct(productKey);
        const ProductStatus status = product.installer.status;
        // "install complete" still has its event to come, which decides the relaunch.
        installOver = status != ProductStatus::InstallerStart &&
                      status != ProductStatus::InstallInProgress &&
                      status != ProductStatus::InstallComplete;
        if (status == ProductStatus::DownloadInProgress) {
            panel.SetProgress(product.downloader->GetProgress());
        } else if (status == ProductStatus::InstallInProgress) {
            if (product.installer.installProgress >= 0.0) {
                panel.SetProgress(product.installer.installProgress);
            }
        } else if (status == ProductStatus::DownloadError || status == ProductStatus::Error) {
            ShowFailure();
        }
    } catch (const std::out_of_range&) {
        ProductLost();
    } catch (const std::exception&) {
        FailUpdate();
    }
    // Asked on each tick, so the window returns to the top on the first tick after an installer
    // ends.
    KeepAbove(!InstallRunning());
    // Some displays give no vertical-blank signal (a virtual one, some remote sessions), and the
    // window would keep its first picture: there, what changed is painted on this tick.
    if (!sawVBlank) {
        if (juce::ComponentPeer* peer = getPeer()) peer->performAnyPendingRepaintsNow();
    }
    // Carries out a close that had to wait. If the user closes during InstallInProgress, the
    // window hides, and the tick that later finds Error ends the program.
    if (quitRequested || (closedDuringInstall && installOver)) closeButtonPressed();
}

void UpdaterWindow::closeButtonPressed() {
    if (InstallRunning()) {
        // An installer cannot be stopped halfway, and ending now would wait for it with a
        // window that no longer paints: the wait goes on out of sight, and the outcome decides
        // the relaunch as it would have with the window open.
        closedDuringInstall = true;
        setVisible(false);
        return;
    }
    // Ending waits for the download thread, which sees the stop only when its read returns;
    // the window goes at once instead of standing frozen meanwhile.
    setVisible(false);
    juce::JUCEApplicationBase::quit();
}

bool UpdaterWindow::InstallRunning() {
    // Before the install begins there is nothing to wait for, so the product is not even looked
    // up.
    if (!installStarted) return false;
    try {
        const ProductStatus status = updateManager.GetProduct(productKey).installer.status;
        return status == ProductStatus::InstallerStart ||
               status == ProductStatus::InstallInProgress;
    } catch (const std::out_of_range&) {
        // A product that is gone has no installer to wait for, and answering false lets the window
        // close.
        return false;
    }
}

void UpdaterWindow::OnLaunchInstaller() {
    try {
        updateManager.RefreshProduct(productKey);
        // Done before the launch so that the installer's first window is not covered. If no
        // installer starts, the next tick puts this window back on top.
        KeepAbove(false);
        if (updateManager.LaunchInstaller(productKey, false, "", "")) {
            // One installer at a time; the button comes back if this one fails too.
            panel.launchInstallerButton.setEnabled(false);
        }
    } catch (const std::out_of_range&) {
        ProductLost();
    } catch (const std::exception&) {
        FailUpdate();
    }
}

void UpdaterWindow::KeepAbove(bool above) {
    juce::ComponentPeer* peer = getPeer();
    if (above == keptAbove || peer == nullptr) return;
    // Recorded only on success, so a switch that failed is tried again on the next tick.
    if (Platform::KeepWindowAbove(peer->getNativeHandle(), above)) keptAbove = above;
}

void UpdaterWindow::ShowFailure() {
    panel.SetProgress(0.0);
    // The status alone does not tell which step failed, but installStarted does.
    if (installStarted) {
        ShowInstallFailed();
    } else {
        FailUpdate();
    }
}

void UpdaterWindow::ShowInstallFailed() {
    // With the window hidden nobody can choose, so no buttons are offered and the timer ends the
    // program.
    if (closedDuringInstall) return;
    // The timer comes here on each tick while the error lasts, so these steps must bear repeating.
    // relaunch is not set, so quitting from here does not start the product again.
    panel.launchInstallerButton.setEnabled(true);
    panel.SetMessage("Install failed.");
    panel.progressBar.setVisible(false);
    panel.launchInstallerButton.setVisible(true);
    panel.quitButton.setVisible(true);
}

// Closes nothing itself: the timer sees quitRequested and does. As updateSucceeded is not set,
// shutdown adds disableAutoUpdateArgument to the product's arguments if there are any.
void UpdaterWindow::FailUpdate() {
    panel.SetProgress(0.0);
    panel.SetMessage("Update failed.");
    quitRequested = true;
    relaunch = true;
}

std::string UpdaterWindow::QueryForLog() const {
    return UpdateManager::UrlForLog(updateManager.ResourcesQueryUrl(productKey));
}

void UpdaterWindow::ReportStartFailure(const std::string& what) const {
    Platform::ShowOnParentConsole(Platform::StandardStream::Error);
    std::cerr << "updater: " << what << "; nothing was updated\n";
}

// Treated as a failed update, so the product is still started again although the engine no longer
// lists it.
void UpdaterWindow::ProductLost() {
    std::cout << "Error: Product " << productKey.id << " not found" << std::flush;
    FailUpdate();
}

}  // namespace Velmora::Updater
