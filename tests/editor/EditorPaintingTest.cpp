#include "EditorTestSupport.h"

#include "editor/InterFonts.h"
#include "plugin/ParameterIDs.h"

#include <cstdlib>

using editor_test::click;
using editor_test::EditorFixture;
using Editor = MireDoublerAudioProcessorEditor;

TEST (EditorTexts, LatencyIsShownInMillisecondsWithSixSignificantDigits)
{
    struct Case
    {
        int samples;
        double rate;
        const char* expected;
    };
    const Case cases[] = {
        { 2048, 44100.0, "46.4399 ms" }, { 3072, 48000.0, "64 ms" },     { 0, 44100.0, "0 ms" },
        { 4410, 44100.0, "100 ms" },     { 1, 44100.0, "0.0226757 ms" }, { 100000, 44100.0, "2267.57 ms" },
        { 2048, 0.0, "0 ms" },           { 2048, -48000.0, "0 ms" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Editor::latencyText (c.samples, c.rate), c.expected) << c.samples << " at " << c.rate;
}

TEST (EditorTexts, InputPillNamesMonoStereoOrTheChannelCount)
{
    EXPECT_EQ (Editor::inputPillText (0), "INPUT  MONO");
    EXPECT_EQ (Editor::inputPillText (1), "INPUT  MONO");
    EXPECT_EQ (Editor::inputPillText (2), "INPUT  STEREO");
    EXPECT_EQ (Editor::inputPillText (6), "INPUT  6 CH");
}

TEST (EditorTexts, TimingValueSaysTightOffOrLoose)
{
    EXPECT_EQ (Editor::timingValueText (-37), "TIGHT  37");
    EXPECT_EQ (Editor::timingValueText (-100), "TIGHT  100");
    EXPECT_EQ (Editor::timingValueText (0), "OFF");
    EXPECT_EQ (Editor::timingValueText (42), "LOOSE  42");
}

//==============================================================================
namespace
{
const juce::File referenceFolder{ CORVANE_EDITOR_REFERENCE_DIR };

bool updatingReferences()
{
    const auto* value = std::getenv ("CORVANE_UPDATE_EDITOR_REFERENCES");
    return value != nullptr && std::string (value) == "1";
}

juce::Image loadPng (const juce::File& file)
{
    juce::PNGImageFormat png;
    juce::FileInputStream stream (file);
    return stream.openedOk() ? png.decodeImage (stream) : juce::Image();
}

void savePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

/**
    Compares a rendering with a reference image kept in the repository. Anti-aliasing may differ by
    a few levels; a changed colour, shape or text changes many pixels by far more. On a mismatch the
    rendering is kept next to the test's working folder for inspection. With
    CORVANE_UPDATE_EDITOR_REFERENCES=1 the rendering becomes the new reference.
*/
void expectMatchesReference (const juce::Image& rendering, const juce::String& name)
{
    const auto referenceFile = referenceFolder.getChildFile (name + ".png");

    if (updatingReferences())
    {
        referenceFolder.createDirectory();
        savePng (rendering, referenceFile);
        return;
    }

    const auto reference = loadPng (referenceFile);
    ASSERT_TRUE (reference.isValid()) << "missing reference " << referenceFile.getFullPathName();
    ASSERT_EQ (reference.getWidth(), rendering.getWidth()) << name;
    ASSERT_EQ (reference.getHeight(), rendering.getHeight()) << name;

    constexpr int tolerance = 8;
    int differing = 0;

    for (int y = 0; y < reference.getHeight(); ++y)
    {
        for (int x = 0; x < reference.getWidth(); ++x)
        {
            const auto a = reference.getPixelAt (x, y);
            const auto b = rendering.getPixelAt (x, y);
            const auto difference =
                std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                            std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
            differing += difference > tolerance ? 1 : 0;
        }
    }

    // About one short word's worth of pixels at 1000 x 600.
    const auto allowed = reference.getWidth() * reference.getHeight() / 5000;
    EXPECT_LE (differing, allowed) << name << ": " << differing << " pixels differ";

    if (differing > allowed)
        savePng (rendering, juce::File::getCurrentWorkingDirectory().getChildFile (name + "-actual.png"));
}

juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}
} // namespace

TEST_F (EditorFixture, RendersAsTheReferenceImagesInBothSkinsAndSizes)
{
    struct Case
    {
        bool light;
        int width, height;
        const char* name;
    };
    const Case cases[] = { { false, 1000, 600, "editor-dark-1000x600" },
                           { true, 1000, 600, "editor-light-1000x600" },
                           { false, 750, 450, "editor-dark-750x450" },
                           { true, 750, 450, "editor-light-750x450" } };

    openEditor();

    for (const auto& c : cases)
    {
        if (controls->skin().getButtonText() == (c.light ? "LIGHT" : "DARK"))
            click (controls->skin());

        editor->setSize (c.width, c.height);
        expectMatchesReference (render (*editor), c.name);
    }
}

TEST_F (EditorFixture, RendersWideStereoStateAsTheReferenceImage)
{
    // Everything that the parameters and the processor change in the painting, away from defaults.
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.setLatencySamples (2048);

    setPlain (ParameterIDs::mode, 1.0f);
    setPlain (ParameterIDs::vocalRenderer, 1.0f);
    setPlain (ParameterIDs::variation, 3.0f);
    setPlain (ParameterIDs::intensity, 63.0f);
    setPlain (ParameterIDs::timing, -37.0f);
    setPlain (ParameterIDs::width, 25.0f);
    setPlain (ParameterIDs::wideLevel, 80.0f);
    setPlain (ParameterIDs::wide, 1.0f);
    setPlain (ParameterIDs::bypass, 1.0f);

    openEditor();
    // Letterboxed: the margins take the background colour too.
    editor->setSize (1300, 600);
    expectMatchesReference (render (*editor), "editor-wide-stereo-1300x600");
}

TEST_F (EditorFixture, PaintingFollowsTheSharedSkinWhileKnobsFollowTheirOwnLookAndFeel)
{
    openEditor();
    click (controls->skin());

    MireDoublerAudioProcessor secondProcessor;
    MireDoublerAudioProcessorEditor second (secondProcessor);
    ASSERT_FALSE (MireDoublerLookAndFeel::sharedLightSkin);

    const auto image = render (*editor);
    const auto dark = MireDoublerLookAndFeel::coloursFor (false);
    EXPECT_EQ (image.getPixelAt (5, 5), dark.background);
    EXPECT_EQ (image.getPixelAt (180, 140), dark.surface) << "inside the algorithm card";

    // The highlight of the intensity knob's body, a light grey in the light skin.
    const auto& knob = controls->intensity();
    const auto k = (float) std::min (knob.getWidth(), knob.getHeight()) * 0.3359375f;
    const auto highlight =
        image.getPixelAt (juce::roundToInt ((float) knob.getBounds().getCentreX() - 0.34f * k),
                          juce::roundToInt ((float) knob.getBounds().getCentreY() - 0.3f * k));
    EXPECT_GT (highlight.getBrightness(), 0.85f);
}

//==============================================================================
TEST (LookAndFeelRendering, VariationMenuRendersAsTheReferenceImages)
{
    // The variation menu with WIDE on and DEFAULT selected: DEFAULT ticked and disabled, one item
    // highlighted, plus a shortcut text and a sub-menu arrow that the look-and-feel also draws.
    for (const auto light : { false, true })
    {
        MireDoublerLookAndFeel lookAndFeel;
        lookAndFeel.setLightSkin (light);

        juce::Image image (juce::Image::ARGB, 180, 196, true);
        juce::Graphics g (image);
        lookAndFeel.drawPopupMenuBackground (g, image.getWidth(), image.getHeight());

        int y = 4;
        const auto item = [&] (const juce::String& text, bool separator, bool active, bool highlighted,
                               bool ticked, bool subMenu, const juce::String& shortcut)
        {
            const auto height = separator ? 8 : 24;
            lookAndFeel.drawPopupMenuItem (g, { 0, y, image.getWidth(), height }, separator, active,
                                           highlighted, ticked, subMenu, text, shortcut, nullptr, nullptr);
            y += height;
        };

        item ("DEFAULT", false, false, true, true, false, {});
        item ({}, true, false, false, false, false, {});
        item ("VAR 1", false, true, true, false, false, {});
        item ("VAR 2", false, true, false, false, false, {});
        item ("VAR 3", false, true, false, false, false, "Ctrl+3");
        item ("VAR 4", false, true, false, false, true, {});
        item ("VAR 5", false, true, false, false, false, {});
        item ("VAR 6 WITH A NAME TOO LONG FOR THE MENU", false, true, false, false, false, {});

        expectMatchesReference (image, light ? "menu-light" : "menu-dark");
    }
}

TEST (LookAndFeelRendering, KnobArcStartsAtZeroOnABipolarRange)
{
    // Pixels on the track at the top centre and a quarter turn either side, for a knob that
    // spans -100..100 as the timing knob does.
    MireDoublerLookAndFeel lookAndFeel;
    juce::Slider knob;
    knob.setRange (-100.0, 100.0, 1.0);

    const auto arcPixels = [&] (double value)
    {
        knob.setValue (value, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 160, 160, true);
        juce::Graphics g (image);
        const auto start = juce::MathConstants<float>::pi * 1.25f;
        const auto end = juce::MathConstants<float>::pi * 2.75f;
        lookAndFeel.drawRotarySlider (g, 0, 0, 160, 160, (float) knob.valueToProportionOfLength (value),
                                      start, end, knob);

        // On the track radius, 0.35 rad left of the top and right of it.
        const auto radius = 160.0f * 0.4140625f;
        const auto at = [&] (float angle)
        {
            return image.getPixelAt (juce::roundToInt (80.0f + radius * std::sin (angle)),
                                     juce::roundToInt (80.0f - radius * std::cos (angle)));
        };
        const auto isValueBlue = [] (juce::Colour c) { return c.getBlue() > 200 && c.getRed() < 90; };
        return std::make_pair (isValueBlue (at (-0.35f)), isValueBlue (at (0.35f)));
    };

    EXPECT_EQ (arcPixels (0.0), std::make_pair (false, false));
    EXPECT_EQ (arcPixels (-60.0), std::make_pair (true, false));
    EXPECT_EQ (arcPixels (60.0), std::make_pair (false, true));
}

TEST (LookAndFeelRendering, ButtonTextColourFollowsThemeSelectorAndToggleState)
{
    MireDoublerLookAndFeel lookAndFeel;
    const auto& dark = MireDoublerLookAndFeel::coloursFor (false);

    // The colour of the most saturated or brightest text pixel, on a transparent image.
    const auto textColour = [&] (bool themeSelector, bool on)
    {
        juce::TextButton button ("WWWW");
        button.setSize (120, 40);
        button.getProperties().set ("themeSelector", themeSelector);
        button.setToggleState (on, juce::dontSendNotification);

        juce::Image image (juce::Image::ARGB, 120, 40, true);
        juce::Graphics g (image);
        lookAndFeel.drawButtonText (g, button, false, false);

        juce::Colour strongest;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 120; ++x)
                if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                    strongest = image.getPixelAt (x, y);
        return strongest.withAlpha ((juce::uint8) 255);
    };

    EXPECT_EQ (textColour (true, false), dark.accent);
    EXPECT_EQ (textColour (true, true), dark.accent);
    EXPECT_EQ (textColour (false, true), dark.textPrimary);
    EXPECT_EQ (textColour (false, false), dark.textSecondary);
}

//==============================================================================
TEST (InterFonts, TypefacesAreCreatedOnceAndShared)
{
    const auto regular = interRegularTypeface();
    const auto bold = interBoldTypeface();
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    EXPECT_EQ (regular.get(), interRegularTypeface().get());
    EXPECT_EQ (bold.get(), interBoldTypeface().get());
    EXPECT_NE (regular.get(), bold.get());

    EXPECT_EQ (regular->getName(), "Inter");
    EXPECT_EQ (regular->getStyle(), "Regular");
    EXPECT_EQ (bold->getName(), "Inter");
    EXPECT_EQ (bold->getStyle(), "Bold");
}

TEST (InterFonts, FontOptionsDifferOnlyInTheTypefaceByWeight)
{
    const auto regular = interFont (15.0f);
    const auto alsoRegular = interFont (15.0f, false);
    const auto bold = interFont (15.0f, true);

    EXPECT_EQ (regular, alsoRegular);
    EXPECT_EQ (regular.getTypeface().get(), interRegularTypeface().get());
    EXPECT_EQ (bold.getTypeface().get(), interBoldTypeface().get());
    EXPECT_EQ (bold.getName(), regular.getName());
    EXPECT_EQ (bold.getStyle(), "Bold");
    EXPECT_EQ (bold.getHeight(), regular.getHeight());
    EXPECT_EQ (bold.getFallbackEnabled(), regular.getFallbackEnabled());

    EXPECT_FLOAT_EQ (regular.getHeight(), 15.0f);
    EXPECT_LT (regular.getPointHeight(), 0.0f) << "point height unset";
    EXPECT_FLOAT_EQ (regular.getHorizontalScale(), 1.0f);
    EXPECT_FLOAT_EQ (regular.getKerningFactor(), 0.0f);
    EXPECT_TRUE (regular.getFallbackEnabled());

    // Text laid out with the embedded font has Inter's metrics, whatever the system offers.
    const juce::Font font (bold);
    EXPECT_GT (juce::GlyphArrangement::getStringWidth (font, "CORVANE"), 50.0f);
    EXPECT_EQ (font.getTypefacePtr().get(), interBoldTypeface().get());
}
