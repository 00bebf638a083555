#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Velmora::Updater {

// The window's content: a message, a progress bar, and two buttons that the window shows only
// after a failed install. It draws nothing itself and holds no update logic; the window writes
// the message, the progress value and what is visible.
class UpdaterPanel : public juce::Component, public juce::Button::Listener {
public:
    UpdaterPanel(const juce::String& name, std::function<void()> launchInstaller,
                 std::function<void()> quit);

    void SetMessage(const std::string& text);
    juce::String GetMessage() const;

    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // What the window writes: the bar's value (negative or zero shows it empty) and, through
    // setVisible, which parts show.
    double progress = 0.0;
    juce::ProgressBar progressBar{progress};
    juce::TextButton launchInstallerButton{"Launch Installer"};
    juce::TextButton quitButton{"Quit"};

private:
    juce::Label messageLabel{"message", ""};
    std::function<void()> onLaunchInstaller;
    std::function<void()> onQuit;
};

}  // namespace Velmora::Updater
