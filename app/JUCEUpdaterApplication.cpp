/*
 * Runs the updater inside JUCE's application life cycle. initialise makes the look the default
 * before the window exists, then starts the update through the window, which from there on decides
 * when to quit. shutdown copies the window's verdict into the relaunch globals before it destroys
 * the window.
 */
#include "app/JUCEUpdaterApplication.h"

#include "app/Relaunch.h"
#include "platform/text/utf8_path.h"

namespace Velmora::Updater {

namespace {

void TellDesktopComponentsTheLookChanged() {
    juce::Desktop& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
        desktop.getComponent(i)->sendLookAndFeelChange();
    }
}

}  // namespace

JUCEUpdaterApplication::JUCEUpdaterApplication(CommandLine parsed)
    : commandLine(std::move(parsed)) {}

JUCEUpdaterApplication::~JUCEUpdaterApplication() {
    lookAndFeel.reset();
    mainWindow.reset();
}

const juce::String JUCEUpdaterApplication::getApplicationName() { return "Updater"; }

const juce::String JUCEUpdaterApplication::getApplicationVersion() {
    return UPDATER_APPLICATION_VERSION;
}

// Several updaters may run side by side, so JUCE does not hand a second start over to the first.
bool JUCEUpdaterApplication::moreThanOneInstanceAllowed() { return true; }

void JUCEUpdaterApplication::initialise(const juce::String&) {
    lookAndFeel = std::make_unique<UpdaterLookAndFeel>();
    lookAndFeel->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xff00bcfa));
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());
    TellDesktopComponentsTheLookChanged();

    mainWindow = std::make_unique<UpdaterWindow>(
        commandLine.sku, commandLine.server, commandLine.affinity,
        Platform::PathFromUtf8(RelaunchExecutable(commandLine.relaunchArguments)));
    // The window is destroyed before quit, so shutdown finds none and leaves relaunchProduct as it
    // was.
    if (!mainWindow->Start()) {
        // Nothing was shown and nothing is started again.
        mainWindow.reset();
        setApplicationReturnValue(1);
        quit();
    }
}

void JUCEUpdaterApplication::shutdown() {
    if (mainWindow) {
        relaunchProduct = mainWindow->relaunch;
        // An empty list stays empty: a lone switch would become the first entry, which is read as
        // the executable.
        if (!mainWindow->updateSucceeded && !relaunchArguments.empty()) {
            relaunchArguments.push_back(disableAutoUpdateArgument);
        }
    }
    // The window goes first because its components draw with the look; the look itself is freed
    // later, by the destructor, when it is no longer the default.
    mainWindow.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    TellDesktopComponentsTheLookChanged();
}

void JUCEUpdaterApplication::anotherInstanceStarted(const juce::String&) {}

}  // namespace Velmora::Updater
