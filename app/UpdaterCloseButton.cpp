/*
 * Paints the button by scaling the given shape into a centred square that follows the button's
 * shorter side and its pressed state.
 */
#include "app/UpdaterCloseButton.h"

namespace Velmora::Updater {

UpdaterCloseButton::UpdaterCloseButton(const juce::String& name, const juce::Path& crossShape)
    : juce::Button(name), shape(crossShape) {}

UpdaterCloseButton::~UpdaterCloseButton() = default;

void UpdaterCloseButton::paintButton(juce::Graphics& g, bool highlighted, bool pressed) {
    const float width = static_cast<float>(getWidth());
    const float height = static_cast<float>(getHeight());
    const float radius = std::min(width / 2.0f, height / 2.0f);
    const float size = pressed ? 0.66f : 0.715f;
    // Half of size in both states, which keeps the cross centred. In a 46 by 46 button the radius
    // is 23, so the square is about 16.4 wide from 14.8, or 15.2 wide from 15.4 when pressed.
    const float offset = pressed ? 0.33f : 0.3575f;
    const juce::Colour black(0xff000000);
    g.setColour(highlighted ? black.brighter(0.6f) : black);
    g.fillPath(shape, shape.getTransformToScaleToFit(width / 2.0f - offset * radius,
                                                     height / 2.0f - offset * radius, size * radius,
                                                     size * radius, true));
}

}  // namespace Velmora::Updater
