#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/UpdaterCloseButton.h"
#include "app/UpdaterLookAndFeel.h"
#include "app/UpdaterPanel.h"

namespace Velmora::Updater {
namespace {

// Installs the updater's look as the default, as the application does.
class LookTest : public testing::Test {
protected:
    LookTest() {
        look.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xff00bcfa));
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
    }
    ~LookTest() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    static juce::Image Render(juce::Component& component) {
        return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    UpdaterLookAndFeel look;
};

// The bounding box of the opaque pixels darker than the threshold.
juce::Rectangle<int> DarkArea(const juce::Image& image, float threshold = 0.5f) {
    juce::Rectangle<int> area;
    for (int y = 0; y < image.getHeight(); ++y) {
        for (int x = 0; x < image.getWidth(); ++x) {
            const juce::Colour pixel = image.getPixelAt(x, y);
            if (pixel.getAlpha() > 128 && pixel.getBrightness() < threshold) {
                area =
                    area.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : area.getUnion({x, y, 1, 1});
            }
        }
    }
    return area;
}

TEST_F(LookTest, PanelLaysOutItsPartsByHeight) {
    UpdaterPanel panel("main", nullptr, nullptr);
    panel.setBounds(0, 0, 500, 120);
    EXPECT_EQ(panel.getChildComponent(0)->getBounds(), juce::Rectangle<int>(0, 0, 500, 60));
    EXPECT_EQ(panel.progressBar.getBounds(), juce::Rectangle<int>(25, 55, 450, 40));
    EXPECT_EQ(panel.launchInstallerButton.getBounds(), juce::Rectangle<int>(70, 65, 110, 30));
    EXPECT_EQ(panel.quitButton.getBounds(), juce::Rectangle<int>(320, 65, 110, 30));
    EXPECT_FALSE(panel.launchInstallerButton.isVisible());
    EXPECT_FALSE(panel.quitButton.isVisible());

    panel.setBounds(0, 0, 500, 60);
    EXPECT_EQ(panel.progressBar.getBounds(), juce::Rectangle<int>(25, 5, 450, 30));
}

TEST_F(LookTest, ButtonsCallTheirActions) {
    int launches = 0;
    int quits = 0;
    UpdaterPanel panel(
        "main", [&] { ++launches; }, [&] { ++quits; });
    panel.buttonClicked(&panel.launchInstallerButton);
    panel.buttonClicked(&panel.quitButton);
    panel.buttonClicked(&panel.quitButton);
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(quits, 2);
}

TEST_F(LookTest, ButtonIsFlatAndBrightensWhenHighlightedOrPressed) {
    UpdaterPanel panel("main", nullptr, nullptr);
    juce::TextButton& button = panel.quitButton;
    button.setButtonText("");
    button.setSize(110, 30);
    EXPECT_EQ(Render(button).getPixelAt(20, 15).getARGB(), 0xff47464du);
    for (const auto state : {juce::Button::buttonOver, juce::Button::buttonDown}) {
        button.setState(state);
        EXPECT_EQ(Render(button).getPixelAt(20, 15).getARGB(), 0xff7b7a7fu) << state;
    }
}

TEST_F(LookTest, ConnectedEdgesHaveSquareCorners) {
    juce::TextButton button;
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff47464d));
    button.setSize(110, 30);
    EXPECT_LT(Render(button).getPixelAt(0, 0).getAlpha(), 128) << "free corner is rounded";
    button.setConnectedEdges(juce::Button::ConnectedOnLeft);
    const juce::Image connected = Render(button);
    EXPECT_EQ(connected.getPixelAt(1, 1).getARGB(), 0xff47464du);
    EXPECT_EQ(connected.getPixelAt(1, 28).getARGB(), 0xff47464du);
    EXPECT_LT(connected.getPixelAt(109, 0).getAlpha(), 128);
}

TEST_F(LookTest, ProgressFillIsClamped) {
    double value = 0.0;
    juce::ProgressBar bar(value);
    const juce::Colour background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const juce::Colour foreground(0xff00bcfa);
    const std::tuple<double, juce::Colour, juce::Colour> cases[] = {
        {1.5, foreground, foreground},
        {0.5, foreground, background},
        {0.0, background, background},
        {-1.0, background, background},
    };
    for (const auto& [progress, left, right] : cases) {
        juce::Image image(juce::Image::ARGB, 400, 40, true);
        juce::Graphics g(image);
        look.drawProgressBar(g, bar, 400, 40, progress, "");
        EXPECT_EQ(image.getPixelAt(5, 20), left) << progress;
        EXPECT_EQ(image.getPixelAt(395, 20), right) << progress;
    }
}

// The bar samples its value on a timer of its own; an install that starts before it does must
// still show an empty bar without "0%" (or the last percentage of the download).
TEST_F(LookTest, UnknownProgressShowsNoTextBeforeTheBarSamplesIt) {
    UpdaterPanel panel("main", nullptr, nullptr);
    panel.setBounds(0, 0, 500, 120);
    panel.SetProgress(-1.0);
    EXPECT_TRUE(DarkArea(Render(panel.progressBar)).isEmpty());
    panel.SetProgress(0.0);
    EXPECT_FALSE(DarkArea(Render(panel.progressBar)).isEmpty()) << "0%";
}

TEST_F(LookTest, ProgressTextIsBlackOverTheEmptyPartAndWhiteOverTheFill) {
    double value = 0.0;
    juce::ProgressBar bar(value);
    juce::Image image(juce::Image::ARGB, 400, 40, true);
    juce::Graphics g(image);
    // The fill ends in the middle of the text.
    look.drawProgressBar(g, bar, 400, 40, 0.5, "MMMMMMMM");
    int blackInFill = 0;
    int whiteInFill = 0;
    int blackInEmpty = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 100; x < 300; ++x) {
            const float brightness = image.getPixelAt(x, y).getBrightness();
            if (x < 200) {
                blackInFill += brightness < 0.1f;
                whiteInFill += brightness > 0.95f;
            } else {
                blackInEmpty += brightness < 0.1f;
            }
        }
    }
    EXPECT_EQ(blackInFill, 0);
    EXPECT_GT(whiteInFill, 20);
    EXPECT_GT(blackInEmpty, 20);
}

TEST_F(LookTest, CloseCrossShrinksWhilePressed) {
    const std::unique_ptr<juce::Button> close(
        look.createDocumentWindowButton(juce::DocumentWindow::closeButton));
    ASSERT_NE(dynamic_cast<UpdaterCloseButton*>(close.get()), nullptr);
    EXPECT_EQ(close->getName(), "close");
    close->setSize(200, 200);
    const juce::Rectangle<int> normal = DarkArea(Render(*close));
    close->setState(juce::Button::buttonDown);
    const juce::Rectangle<int> pressed = DarkArea(Render(*close));
    // Half the smaller side is 100: the cross spans 71.5 and then 66 pixels, centred.
    // Anti-aliased edges lose about a pixel on each side to the threshold.
    EXPECT_NEAR(normal.getWidth(), 71.5, 2.5);
    EXPECT_NEAR(pressed.getWidth(), 66, 2.5);
    EXPECT_LT(pressed.getWidth(), normal.getWidth() - 3);
    EXPECT_NEAR(normal.getCentreX(), 100, 1.5);
    EXPECT_NEAR(pressed.getCentreY(), 100, 1.5);
    close->setState(juce::Button::buttonOver);
    EXPECT_EQ(DarkArea(Render(*close)).getWidth(), normal.getWidth());
}

TEST_F(LookTest, TitleIsCentredOnTheWholeWindow) {
    juce::DocumentWindow window("Auto Update", juce::Colour(0xfff7f7f7),
                                juce::DocumentWindow::closeButton, false);
    window.setUsingNativeTitleBar(false);
    window.setTitleBarHeight(46);
    window.setSize(500, 166);
    const juce::Image image = Render(window);
    const juce::Image titleBar = image.getClippedImage({0, 0, 440, 46});  // left of the button
    // An inactive window's title is drawn in a grey well darker than its bar.
    const juce::Rectangle<int> text = DarkArea(titleBar, 0.8f);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_NEAR(text.getCentreX(), 250, 3);
    EXPECT_NEAR(text.getCentreY(), 23, 3);
}

}  // namespace
}  // namespace Velmora::Updater
