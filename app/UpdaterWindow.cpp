#include "app/UpdaterWindow.h"

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "updatemanager/src/ScannedProduct.h"

namespace Velmora::Updater {

namespace {

using UpdateManager::ProductStatus;

// The request header that carries the release affinity to the resources server.
const std::string affinityHeader = "Rel-Affinity";

}  // namespace

UpdaterWindow::SecondaryWindow::SecondaryWindow()
    : juce::DocumentWindow("Log window", juce::Colour(0xffffffff), juce::DocumentWindow::allButtons,
                           true) {}

void UpdaterWindow::SecondaryWindow::closeButtonPressed() { setVisible(false); }

UpdaterWindow::UpdaterWindow(const std::string& sku, const std::string& server,
                             const std::string& affinity)
    : juce::DocumentWindow("Auto Update", juce::Colour(0xffd3d3d3),
                           juce::DocumentWindow::closeButton, true),
      panel(
          "main", [this] { OnLaunchInstaller(); }, [this] { closeButtonPressed(); }),
      updateManager("", server.empty() ? UPDATER_DEFAULT_SERVER : server),
      productKey{sku, "soft"} {
    if (!affinity.empty()) updateManager.requestHeaders = {{affinityHeader, affinity}};
}

UpdaterWindow::~UpdaterWindow() { Stop(); }

bool UpdaterWindow::Start() {
    panel.setBounds(0, 0, 500, 120);
    setBackgroundColour(juce::Colour(0xfff7f7f7));
    downloadRetries = 0;
    try {
        updateManager.AddProduct(
            UpdateManager::ScannedProduct(productKey, productKey.id, "0.0", ""));
        updateManager.EventSource<UpdateManager::ProductChangedEvent>::AddListener(this);
        const ProductStatus status = updateManager.GetProduct(productKey).installer.status;
        if (status == ProductStatus::Unknown || status == ProductStatus::Error) return false;
        if (!updateManager.LaunchDownload(productKey, 1)) return false;
    } catch (const std::exception&) {
        // A product the server cannot describe, or an answer that cannot be read.
        return false;
    }
    panel.SetMessage("Downloading latest version...");

    setUsingNativeTitleBar(false);
    setTitleBarHeight(46);
    if (juce::Button* close = getCloseButton()) {
        close->setLookAndFeel(&juce::LookAndFeel::getDefaultLookAndFeel());
    }
    centreWithSize(panel.getWidth(), panel.getHeight());
    setTitleBarTextCentred(true);
    setVisible(true);
    setContentNonOwned(&panel, true);
    toFront(true);
    setAlwaysOnTop(true);
    startTimer(50);
    return true;
}

void UpdaterWindow::Stop() {
    stopTimer();
    updateManager.EventSource<UpdateManager::ProductChangedEvent>::RemoveListener(this);
}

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
            downloadRetries = 0;
            panel.SetMessage("Downloading latest version...");
            panel.progress = product.downloader->GetProgress();
            break;
        case ProductStatus::DownloadPaused:
        case ProductStatus::DownloadInterrupted:
            if (downloadRetries < 5) {
                ++downloadRetries;
                updateManager.LaunchDownload(productKey, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            } else {
                ++downloadRetries;
                FailUpdate();
            }
            break;
        case ProductStatus::DownloadError:
        case ProductStatus::Error:
            panel.progress = 0.0;
            if (installStarted) {
                ShowInstallFailed();
            } else {
                FailUpdate();
            }
            break;
        case ProductStatus::InstallerAvailable:
            if (installStarted) break;
            installStarted = true;
            updateManager.LaunchInstaller(productKey, true, "", "");
            panel.SetMessage("Install in progress...");
            panel.progress = -1.0;
            break;
        case ProductStatus::InstallInProgress:
            panel.SetMessage("Install in progress...");
            if (product.installer.installProgress >= 0.0) {
                panel.progress = product.installer.installProgress;
            }
            break;
        case ProductStatus::InstallComplete:
            updateManager.CancelDownload(productKey);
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
    try {
        updateManager.UpdateProductStates();
        updateManager.ProcessInstallResults();
        UpdateManager::ProductEntry& product = updateManager.GetProduct(productKey);
        const ProductStatus status = product.installer.status;
        if (status == ProductStatus::DownloadInProgress) {
            panel.progress = product.downloader->GetProgress();
        } else if (status == ProductStatus::InstallInProgress) {
            if (product.installer.installProgress >= 0.0) {
                panel.progress = product.installer.installProgress;
            }
        } else if (status == ProductStatus::DownloadError || status == ProductStatus::Error) {
            if (installStarted) {
                ShowInstallFailed();
            } else {
                quitRequested = true;
                relaunch = true;
            }
        }
    } catch (const std::out_of_range&) {
        ProductLost();
    } catch (const std::exception&) {
        FailUpdate();
    }
    if (quitRequested) closeButtonPressed();
}

void UpdaterWindow::closeButtonPressed() { juce::JUCEApplicationBase::quit(); }

void UpdaterWindow::OnLaunchInstaller() {
    try {
        updateManager.RefreshProduct(productKey);
        if (updateManager.LaunchInstaller(productKey, false, "", "")) setAlwaysOnTop(false);
    } catch (const std::out_of_range&) {
        ProductLost();
    } catch (const std::exception&) {
        FailUpdate();
    }
}

void UpdaterWindow::ShowInstallFailed() {
    panel.SetMessage("Install failed.");
    panel.progressBar.setVisible(false);
    panel.launchInstallerButton.setVisible(true);
    panel.quitButton.setVisible(true);
}

void UpdaterWindow::FailUpdate() {
    panel.progress = 0.0;
    panel.SetMessage("Update failed.");
    quitRequested = true;
    relaunch = true;
}

void UpdaterWindow::ProductLost() {
    std::cout << "Error: Product " << productKey.id << " not found" << std::flush;
    FailUpdate();
}

}  // namespace Velmora::Updater
