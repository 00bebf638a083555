#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Velmora::Updater {

// The title bar's close button: a cross that shrinks a little while it is pressed.
class UpdaterCloseButton : public juce::Button {
public:
    UpdaterCloseButton(const juce::String& name, const juce::Path& shape);
    ~UpdaterCloseButton() override;

    void paintButton(juce::Graphics& g, bool highlighted, bool pressed) override;

private:
    juce::Path shape;
};

}  // namespace Velmora::Updater
