/*
 * Lays out the window's content and passes clicks on to the two callbacks given at construction.
 * The progress bar holds a reference to the panel's progress value, so SetProgress stores a number
 * and the bar picks it up by itself.
 */
#include "app/UpdaterPanel.h"

namespace Velmora::Updater {

UpdaterPanel::UpdaterPanel(const juce::String& name, std::function<void()> launchInstaller,
                           std::function<void()> quit)
    : juce::Component(name),
      onLaunchInstaller(std::move(launchInstaller)),
      onQuit(std::move(quit)) {
    messageLabel.setJustificationType(juce::Justification::centred);
    for (juce::TextButton* button : {&launchInstallerButton, &quitButton}) {
        button->addListener(this);
        button->setColour(juce::TextButton::buttonColourId, juce::Colour(0xff47464d));
        button->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffffffff));
        button->setColour(juce::TextButton::textColourOnId, juce::Colour(0xffffffff));
    }
    addAndMakeVisible(messageLabel);
    addAndMakeVisible(progressBar);
    // Added without being shown; the buttons stay hidden until the window makes them visible.
    addChildComponent(launchInstallerButton);
    addChildComponent(quitButton);
}

void UpdaterPanel::SetMessage(const std::string& text) {
    messageLabel.setText(juce::String::fromUTF8(text.c_str()), juce::sendNotificationAsync);
}

juce::String UpdaterPanel::GetMessage() const { return messageLabel.getText(); }

void UpdaterPanel::SetProgress(double value) {
    // The bar samples the value on a timer of its own, so until then it would still draw the
    // percentage of the value before; without one it draws no text at once.
    if ((value >= 0.0) != (progress >= 0.0)) progressBar.setPercentageDisplay(value >= 0.0);
    progress = value;
}

void UpdaterPanel::resized() {
    const int width = getWidth();
    const int height = getHeight();
    const int barHeight = std::min(height / 2, 40);
    messageLabel.setFont(juce::Font(20.0f));
    messageLabel.setBounds(0, 0, width, height / 2);
    // At 500 by 120 the bar spans y 55 to 95 and the buttons, at x 70 and 320, y 65 to 95. They
    // share one place, so the bar must be hidden when the buttons appear.
    progressBar.setBounds(25, height - barHeight - 25, width - 50, barHeight);
    launchInstallerButton.setBounds(width / 4 - 55, height - 55, 110, 30);
    quitButton.setBounds(3 * width / 4 - 55, height - 55, 110, 30);
}

void UpdaterPanel::buttonClicked(juce::Button* button) {
    // The callbacks are tested first because calling an empty std::function throws.
    if (button == &launchInstallerButton && onLaunchInstaller) onLaunchInstaller();
    if (button == &quitButton && onQuit) onQuit();
}

}  // namespace Velmora::Updater
