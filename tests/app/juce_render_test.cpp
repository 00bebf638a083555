#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace {

// A component drawn by hand, so the test sees exactly which pixels it painted.
class Swatch : public juce::Component {
public:
    void paint(juce::Graphics& g) override {
        g.fillAll(juce::Colour(0xff47464d));
        g.setColour(juce::Colour(0xff00bcfa));
        g.fillRect(0, 0, getWidth() / 2, getHeight());
        g.setColour(juce::Colours::white);
        g.drawText("Auto Update", getLocalBounds(), juce::Justification::centred);
    }
};

TEST(JuceRenderTest, ComponentRendersIntoAnImage) {
    juce::ScopedJuceInitialiser_GUI gui;
    Swatch swatch;
    swatch.setSize(500, 120);
    const juce::Image image = swatch.createComponentSnapshot(swatch.getLocalBounds(), true, 1.0f);
    ASSERT_EQ(image.getWidth(), 500);
    ASSERT_EQ(image.getHeight(), 120);
    EXPECT_EQ(image.getPixelAt(10, 10).getARGB(), 0xff00bcfau);
    EXPECT_EQ(image.getPixelAt(490, 110).getARGB(), 0xff47464du);

    // The text is drawn across the middle: some of its pixels are near white.
    int bright = 0;
    for (int x = 200; x < 300; ++x) {
        for (int y = 50; y < 70; ++y) bright += image.getPixelAt(x, y).getBrightness() > 0.9f;
    }
    EXPECT_GT(bright, 20);
}

}  // namespace
