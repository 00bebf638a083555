#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "app/CommandLine.h"
#include "app/UpdaterLookAndFeel.h"
#include "app/UpdaterWindow.h"

namespace Velmora::Updater {

// The application object: installs the look, creates the window with what the command line
// asked for, and on shutdown hands the relaunch decision to the entry.
class JUCEUpdaterApplication : public juce::JUCEApplication {
public:
    explicit JUCEUpdaterApplication(CommandLine commandLine);
    ~JUCEUpdaterApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLineText) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLineText) override;

private:
    CommandLine commandLine;
    std::unique_ptr<UpdaterWindow> mainWindow;
    std::unique_ptr<UpdaterLookAndFeel> lookAndFeel;
};

}  // namespace Velmora::Updater
