/*
 * Draws the updater's controls in place of JUCE's stock look. JUCE calls these methods while it
 * paints or builds a component, and they store nothing between calls: sizes and base colours come
 * from the arguments, the component or the look on each call. Title bar buttons other than close
 * fall back to LookAndFeel_V3.
 */
#include "app/UpdaterLookAndFeel.h"

#include "app/UpdaterCloseButton.h"

namespace Velmora::Updater {

void UpdaterLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour,
                                              bool highlighted, bool pressed) {
    const juce::Colour colour =
        highlighted || pressed ? backgroundColour.brighter(0.4f) : backgroundColour;
    // The outline is inset by half a pixel on each side: a 110 by 30 button gives 109 by 29, from
    // 0.5 to 109.5 and 29.5. A side of one pixel or less leaves nothing to fill.
    const float width = static_cast<float>(button.getWidth()) - 1.0f;
    const float height = static_cast<float>(button.getHeight()) - 1.0f;
    if (width <= 0.0f || height <= 0.0f) return;

    const bool left = button.isConnectedOnLeft();
    const bool right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop();
    const bool bottom = button.isConnectedOnBottom();
    juce::Path outline;
    // A corner is round only if both sides that meet there are free. With a neighbour on the
    // right, both right corners are square.
    outline.addRoundedRectangle(0.5f, 0.5f, width, height, 4.0f, 4.0f, !(left || top),
                                !(right || top), !(left || bottom), !(right || bottom));
    g.setColour(colour);
    g.fillPath(outline);
}

void UpdaterLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g,
                                                    int, int height, int, int titleSpaceWidth,
                                                    const juce::Image* icon, bool) {
    const juce::Colour background =
        window.findColour(juce::ResizableWindow::backgroundColourId, false);
    const bool active = window.isActiveWindow();
    g.fillAll(background.contrasting(active ? 0.05f : 0.02f));

    const juce::Font font(static_cast<float>(height) * 0.4f, juce::Font::bold);
    g.setFont(font);
    int textWidth = font.getStringWidth(window.getName());
    int iconWidth = 0;
    int iconHeight = 0;
    if (icon != nullptr) {
        iconHeight = static_cast<int>(font.getHeight());
        // The icon is scaled to the font's height in whole pixels, plus 4: a 64 by 64 icon at
        // height 18 takes 64 * 18 / 64 + 4 = 22.
        iconWidth = icon->getWidth() * iconHeight / icon->getHeight() + 4;
        textWidth += iconWidth;
    }
    // The icon counts against the room for the title and is taken off again below. Text of 100 and
    // an icon of 22 in a space of 90 leave 68 for the text, which is then cut with an ellipsis.
    textWidth = std::min(textWidth, titleSpaceWidth);
    if (icon != nullptr) {
        g.setOpacity(active ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, 25, (height - iconHeight) / 2, iconWidth, iconHeight,
                          juce::RectanglePlacement::centred, false);
        textWidth -= iconWidth;
    }

    const int textColourId = juce::DocumentWindow::textColourId;
    // A title colour set on the window or on this look wins; otherwise one is derived from the
    // background, fainter while the window is inactive.
    if (window.isColourSpecified(textColourId) || isColourSpecified(textColourId)) {
        g.setColour(window.findColour(textColourId));
    } else {
        g.setColour(background.contrasting(active ? 0.7f : 0.4f));
    }
    // Centred on the whole window, whatever side the buttons take.
    g.drawText(window.getName(), (window.getWidth() - textWidth) / 2, 0, textWidth, height,
               juce::Justification::centredLeft, true);
}

juce::Button* UpdaterLookAndFeel::createDocumentWindowButton(int buttonType) {
    if (buttonType != juce::DocumentWindow::closeButton) {
        return LookAndFeel_V3::createDocumentWindowButton(buttonType);
    }
    juce::Path cross;
    cross.addLineSegment({0.0f, 0.0f, 1.0f, 1.0f}, 0.168f);
    cross.addLineSegment({1.0f, 0.0f, 0.0f, 1.0f}, 0.168f);
    // The window that asked for the button takes ownership of it. The cross is drawn in a unit
    // square because the button scales it to its own size.
    return new UpdaterCloseButton("close", cross);
}

void UpdaterLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width,
                                         int height, double progress, const juce::String& text) {
    g.fillAll(bar.findColour(juce::ProgressBar::backgroundColourId, false));
    // Clamped to 0 to 1, so a negative value draws an empty bar. NaN fails both comparisons and
    // becomes 0 too.
    const double value = progress > 1.0 ? 1.0 : (progress > 0.0 ? progress : 0.0);
    const int filled = static_cast<int>(width * value);
    g.setColour(bar.findColour(juce::ProgressBar::foregroundColourId));
    g.fillRect(0, 0, filled, height);
    if (text.isEmpty()) return;

    g.setFont(juce::Font(static_cast<float>(height) * 0.45f, juce::Font::bold));
    {
        // The text is drawn twice at the same place, black outside the fill and white inside it,
        // so a letter on the edge shows both colours. The saved state drops this clip before the
        // second pass.
        juce::Graphics::ScopedSaveState state(g);
        g.excludeClipRegion({0, 0, filled, height});
        g.setColour(juce::Colours::black);
        g.drawText(text, 0, 0, width, height, juce::Justification::centred, false);
    }
    {
        juce::Graphics::ScopedSaveState state(g);
        g.excludeClipRegion({filled, 0, static_cast<int>(width * (1.0 - value)), height});
        g.setColour(juce::Colours::white);
        g.drawText(text, 0, 0, width, height, juce::Justification::centred, false);
    }
}

}  // namespace Velmora::Updater
