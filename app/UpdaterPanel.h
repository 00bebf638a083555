#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Velmora::Updater {

// The window's content: a message, a progress bar, and two buttons that the window shows only
// after a failed install. It draws nothing itself and holds no update logic; the window writes
// the message, the progress value and what is visible.
class UpdaterPanel : public juce::Component, public juce::Button::Listener {
    // Declared first: the bar reads it as it is made.
    double progress = 0.0;

public:
    UpdaterPanel(const juce::String& name, std::function<void()> launchInstaller,
                 std::function<void()> quit);

    void SetMessage(const std::string& text);
    juce::String GetMessage() const;

    // The bar's value, from 0 to 1 with its percentage; negative shows it empty and without
    // text from the next paint on.
    void SetProgress(double value);
    double GetProgress() const { return progress; }

    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // What the window shows or hides through setVisible.
    juce::ProgressBar progressBar{progress};
    juce::TextButton launchInstallerButton{"Launch Installer"};
    juce::TextButton quitButton{"Quit"};

private:
    juce::Label messageLabel{"message", ""};
    std::function<void()> onLaunchInstaller;
    std::function<void()> onQuit;
};

}  // namespace Velmora::Updater
