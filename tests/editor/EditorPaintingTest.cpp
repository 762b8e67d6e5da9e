/*
 * Checks the editor's static text helpers against fixed cases and its painted look against stored
 * reference images. The helpers are called without any editor. The painting tests open an editor
 * through EditorFixture, set the skin, the size and the parameters, take a snapshot at scale 1 and
 * compare it with a named reference image.
 */
#include "EditorTestSupport.h"
#include "ReferenceImage.h"

#include "plugin/ParameterIDs.h"

using editor_test::click;
using editor_test::EditorFixture;
using editor_test::expectMatchesReference;
using Editor = MireDoublerAudioProcessorEditor;

TEST (EditorTexts, LatencyIsShownInMillisecondsWithSixSignificantDigits)
{
    struct Case
    {
        int samples;
        double rate;
        const char* expected;
    };
    // Latency is samples divided by rate, times 1000, shown with six significant digits and
    // without trailing zeros: 2048 / 44100 gives 46.43990... ms, shown as "46.4399 ms", while 3072
    // / 48000 is exactly 64. A rate of zero or below gives "0 ms" instead of a division.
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
    // Zero channels also reads as mono, and any count above two is shown as a number of channels.
    EXPECT_EQ (Editor::inputPillText (0), "INPUT  MONO");
    EXPECT_EQ (Editor::inputPillText (1), "INPUT  MONO");
    EXPECT_EQ (Editor::inputPillText (2), "INPUT  STEREO");
    EXPECT_EQ (Editor::inputPillText (6), "INPUT  6 CH");
}

TEST (EditorTexts, TimingValueSaysTightOffOrLoose)
{
    // Negative values read TIGHT with their magnitude, positive ones read LOOSE, and zero reads
    // OFF; the two spaces are part of the text.
    EXPECT_EQ (Editor::timingValueText (-37), "TIGHT  37");
    EXPECT_EQ (Editor::timingValueText (-100), "TIGHT  100");
    EXPECT_EQ (Editor::timingValueText (0), "OFF");
    EXPECT_EQ (Editor::timingValueText (42), "LOOSE  42");
}

//==============================================================================
namespace
{
juce::Image render (juce::Component& component)
{
    // A snapshot at scale 1 that includes child components, so the image is exactly the size of
    // the component's bounds.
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
        // The skin button is clicked when its text names the skin the case wants, so its label
        // names the skin a click switches to.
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
    // Stereo input and 2048 samples of latency change the input pill and the latency text in the
    // painting.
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
