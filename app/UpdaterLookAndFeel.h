#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Velmora::Updater {

// The updater's look: flat buttons with rounded free corners, a quiet title bar with the title
// centred on the whole window, a cross-shaped close button and a flat progress bar whose text
// changes colour where the fill passes under it.
class UpdaterLookAndFeel : public juce::LookAndFeel_V3 {
public:
    void drawButtonBackground(juce::Graphics& g, juce::Button& button,
                              const juce::Colour& backgroundColour, bool highlighted,
                              bool pressed) override;
    void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int width,
                                    int height, int titleSpaceX, int titleSpaceWidth,
                                    const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;
    void drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                         double progress, const juce::String& text) override;
};

}  // namespace Velmora::Updater
