#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <string>

#include "app/UpdaterPanel.h"
#include "foundation/Events.h"
#include "foundation/IEventListener.h"
#include "updatemanager/src/ProductKey.h"
#include "updatemanager/src/UpdateManager.h"
#include "updatemanager/src/download/DownloadRestarts.h"

namespace Velmora::Updater {

// The one window of the updater, titled "Auto Update", and the driver of the update: it
// registers the product, starts its download, follows its status through the engine's change
// events and a 50 ms timer, starts the silent install, shows progress and the outcome, and
// decides whether the product is started again. Everything runs on the message thread.
class UpdaterWindow : public juce::DocumentWindow,
                      public IEventListener<UpdateManager::ProductChangedEvent>,
                      public juce::Timer {
public:
    // productExecutable: the program started again at the end, whose version resource (when
    // it has one) tells an installed version too.
    UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity,
                  const std::filesystem::path& productExecutable);
    ~UpdaterWindow() override;

    // Starts the update and shows the window. False when the product cannot be described or
    // its download cannot be launched: the program then ends with exit code 1, no window shown.
    virtual bool Start();
    // Stops following the engine.
    virtual void Stop();

    void OnEvent(const UpdateManager::ProductChangedEvent& event) override;
    void timerCallback() override;
    void closeButtonPressed() override;
    void OnLaunchInstaller();

    // Read by the application when it shuts down.
    bool relaunch = false;
    bool updateSucceeded = false;

    // The content, for those who look at the window (tests, screenshots).
    const UpdaterPanel& Panel() const { return panel; }

private:
    // A window for log lines; made hidden and never shown by the update.
    class SecondaryWindow : public juce::DocumentWindow {
    public:
        SecondaryWindow();
        void closeButtonPressed() override;
    };

    void ShowStatus(UpdateManager::ProductStatus status);
    bool InstallRunning();
    // Takes the window out of the band kept above all others while an installer runs, so that
    // the installer's own questions are never hidden behind it, and puts it back after.
    void KeepAbove(bool above);
    // "download error" or "error", whether an event or a tick sees it: a failed download ends the
    // update, a failed installation leaves the choice to the user.
    void ShowFailure();
    void ShowInstallFailed();
    void FailUpdate();
    void ProductLost();
    // Before the window: one line on standard error, as the program ends without a word else.
    void ReportStartFailure(const std::string& what) const;
    std::string QueryForLog() const;

    UpdaterPanel panel;
    SecondaryWindow logWindow;
    UpdateManager::UpdateManager updateManager;
    bool quitRequested = false;
    UpdateManager::ProductKey productKey;
    const std::filesystem::path productExecutable;
    bool installStarted = false;
    // Whether and when a download that broke off starts again; the timer starts it, so that the
    // window keeps painting and can be closed while it waits.
    UpdateManager::DownloadRestarts downloadRestarts;
    // Closed while an installer ran: hidden, the program ends once the installation does.
    bool closedDuringInstall = false;
    // Whether the window was last put into the band kept above all others (by Start).
    bool keptAbove = false;
    // Whether the display has given a vertical-blank signal, on which the framework paints
    // what changed; last, so that it is gone before the rest of the window.
    bool sawVBlank = false;
    juce::VBlankAttachment vBlank{this, [this] { sawVBlank = true; }};
};

}  // namespace Velmora::Updater
