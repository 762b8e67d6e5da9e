/*
 * Tests that call the editor's timerCallback by hand and count those calls, to pin down what the
 * editor defers to its timer and what happens at once. Resizing is set up only on the twentieth
 * call, counting the constructor's own call as the first. The algorithm buttons, the variation
 * text and the WIDE level knob follow parameter changes on the next call. The skin button switches
 * at once, both the editor's own look-and-feel and the static shared skin that a newly opened
 * editor resets.
 */
#include "EditorTestSupport.h"

#include "plugin/ParameterIDs.h"

using editor_test::click;
using editor_test::EditorFixture;

TEST_F (EditorFixture, BecomesResizableWithLimitsAndAspectRatioOnTheTwentiethTimerCall)
{
    openEditor();
    const auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);

    // The constructor's own call was the first; up to the 19th the host may resize freely.
    for (int call = 2; call <= 19; ++call)
        editor->timerCallback();

    EXPECT_EQ (editor->resizableCorner, nullptr);
    // A fixed aspect ratio of 0 and a minimum width of 0 mean the constrainer sets no limits yet.
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 0.0);
    EXPECT_EQ (constrainer->getMinimumWidth(), 0);

    // The twentieth call.
    editor->timerCallback();

    ASSERT_NE (editor->resizableCorner, nullptr);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_TRUE (editor->resizableCorner->isVisible());
    constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 750);
    EXPECT_EQ (constrainer->getMinimumHeight(), 450);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1500);
    EXPECT_EQ (constrainer->getMaximumHeight(), 900);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1000.0 / 600.0);
    // The default 1000 x 600 size already lies inside the new limits, so the set-up leaves it as
    // it is.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1000, 600));

    // The set-up happens once: a host size inside the limits is kept by later calls.
    editor->setSize (1200, 720);
    // If the set-up ran again, it could reset the host's 1200 x 720; the layout must also have
    // followed that size.
    for (int call = 0; call < 25; ++call)
        editor->timerCallback();
    EXPECT_EQ (editor->getWidth(), 1200);
    EXPECT_EQ (controls->skin().getBounds(), juce::Rectangle<int> (72, 84, 77, 29));
}

TEST_F (EditorFixture, SetUpBringsASmallerHostSizeIntoTheLimits)
{
    openEditor();
    // Below the 750 x 450 minimum, with the same 5:3 ratio as the default size.
    editor->setSize (500, 300);

    // Calls 2 to 20, so the last one is the twentieth and runs the set-up.
    for (int call = 2; call <= 20; ++call)
        editor->timerCallback();

    // Clamped to the minimum rather than scaled, and the buttons are laid out at that size.
    EXPECT_EQ (editor->getWidth(), 750);
    EXPECT_EQ (editor->getHeight(), 450);
    EXPECT_EQ (controls->button ("ELECTRIC DI").getBounds(), juce::Rectangle<int> (39, 138, 113, 36));
}

TEST_F (EditorFixture, AlgorithmButtonsFollowTheParametersOnTheNextTimerCall)
{
    struct Case
    {
        float mode, vocalRenderer;
        int expectedOn; // 0 ELECTRIC DI, 1 UNI A, 2 UNI B
    };
    // Mode 0 turns on ELECTRIC DI whatever the renderer is. Mode 1 picks UNI B when the renderer
    // is 1 and UNI A when it is 0. Repeating { 1, 1, 2 } after ELECTRIC DI checks the way back
    // from mode 0.
    const Case cases[] = { { 1, 1, 2 }, { 1, 0, 1 }, { 0, 1, 0 }, { 1, 1, 2 }, { 0, 0, 0 } };

    openEditor();
    EXPECT_TRUE (controls->electric().getToggleState());

    for (const auto& c : cases)
    {
        // Both parameters are set before the one timer call, so only their combination is shown.
        setPlain (ParameterIDs::mode, c.mode);
        setPlain (ParameterIDs::vocalRenderer, c.vocalRenderer);
        editor->timerCallback();

        EXPECT_EQ (controls->electric().getToggleState(), c.expectedOn == 0)
            << c.mode << " " << c.vocalRenderer;
        EXPECT_EQ (controls->uniA().getToggleState(), c.expectedOn == 1) << c.mode << " " << c.vocalRenderer;
        EXPECT_EQ (controls->uniB().getToggleState(), c.expectedOn == 2) << c.mode << " " << c.vocalRenderer;
    }
}

TEST_F (EditorFixture, VariationButtonShowsTheHostsVariationOnTheNextTimerCall)
{
    openEditor();
    EXPECT_EQ (controls->variation().getButtonText(), "DEFAULT");

    setPlain (ParameterIDs::variation, 2.0f);
    // Still unchanged before the timer call: the text is polled, not pushed by a listener.
    EXPECT_EQ (controls->variation().getButtonText(), "DEFAULT");
    editor->timerCallback();
    EXPECT_EQ (controls->variation().getButtonText(), "VAR 2");

    setPlain (ParameterIDs::variation, 6.0f);
    editor->timerCallback();
    EXPECT_EQ (controls->variation().getButtonText(), "VAR 6");

    setPlain (ParameterIDs::variation, 0.0f);
    editor->timerCallback();
    EXPECT_EQ (controls->variation().getButtonText(), "DEFAULT");
}

TEST_F (EditorFixture, WideLevelKnobIsDisabledAndDimmedWhileWideIsOff)
{
    openEditor();
    EXPECT_FALSE (controls->wideLevel().isEnabled());
    // The dimmed knob's alpha is compared with a tolerance of 0.005.
    EXPECT_NEAR (controls->wideLevel().getAlpha(), 0.3f, 0.005f);

    click (controls->wide());
    // The knob is checked only after a timer call that follows the click.
    editor->timerCallback();
    EXPECT_TRUE (controls->wideLevel().isEnabled());
    EXPECT_FLOAT_EQ (controls->wideLevel().getAlpha(), 1.0f);

    // A host turning WIDE off dims the knob again on the next call.
    setPlain (ParameterIDs::wide, 0.0f);
    editor->timerCallback();
    EXPECT_FALSE (controls->wideLevel().isEnabled());
    EXPECT_NEAR (controls->wideLevel().getAlpha(), 0.3f, 0.005f);
}

TEST_F (EditorFixture, SkinButtonSwitchesSkinsAndTwoClicksReturnToDark)
{
    openEditor();
    // dynamic_cast to a reference throws std::bad_cast if the editor uses another look-and-feel.
    auto& lookAndFeel = dynamic_cast<MireDoublerLookAndFeel&> (editor->getLookAndFeel());
    auto& skin = controls->skin();

    EXPECT_EQ (skin.getButtonText(), "LIGHT");
    EXPECT_FALSE (MireDoublerLookAndFeel::sharedLightSkin);
    EXPECT_FALSE (lookAndFeel.isLightSkin());
    EXPECT_TRUE ((bool) skin.getProperties()["themeSelector"]);

    click (skin);
    EXPECT_EQ (skin.getButtonText(), "DARK");
    EXPECT_TRUE (MireDoublerLookAndFeel::sharedLightSkin);
    EXPECT_TRUE (lookAndFeel.isLightSkin());
    EXPECT_EQ (lookAndFeel.findColour (juce::TextButton::buttonColourId), juce::Colour (0xffd7dee3));
    EXPECT_EQ (lookAndFeel.findColour (juce::TextButton::textColourOffId), juce::Colour (0xff35434d));
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::rotarySliderOutlineColourId), juce::Colour (0xff87949d));
    // The skin button shows the skin it switches to as its text, while its toggle state stays off.
    EXPECT_FALSE (skin.getToggleState());

    click (skin);
    EXPECT_EQ (skin.getButtonText(), "LIGHT");
    EXPECT_FALSE (MireDoublerLookAndFeel::sharedLightSkin);
    EXPECT_FALSE (lookAndFeel.isLightSkin());
    EXPECT_EQ (lookAndFeel.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff131920));
    EXPECT_EQ (lookAndFeel.findColour (juce::TextButton::textColourOffId), juce::Colour (0xff9ca8b7));
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::rotarySliderOutlineColourId), juce::Colour (0xff303a45));
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0xff2793ff));
}

TEST_F (EditorFixture, ANewEditorOpensDarkAndTurnsTheSharedSkinDark)
{
    openEditor();
    click (controls->skin());
    ASSERT_TRUE (MireDoublerLookAndFeel::sharedLightSkin);

    // Constructing a second editor resets the shared skin to dark.
    MireDoublerAudioProcessor secondProcessor;
    MireDoublerAudioProcessorEditor second (secondProcessor);
    const editor_test::Controls secondControls (second);

    EXPECT_FALSE (MireDoublerLookAndFeel::sharedLightSkin);
    EXPECT_EQ (secondControls.skin().getButtonText(), "LIGHT");
    // The first editor keeps its own skin until it switches again.
    EXPECT_EQ (controls->skin().getButtonText(), "DARK");
    // The first editor's own look-and-feel stays light even though the shared skin is dark.
    EXPECT_TRUE (dynamic_cast<MireDoublerLookAndFeel&> (editor->getLookAndFeel()).isLightSkin());

    // Its next click goes to dark, the skin its button names.
    click (controls->skin());
    EXPECT_EQ (controls->skin().getButtonText(), "LIGHT");
    EXPECT_FALSE (MireDoublerLookAndFeel::sharedLightSkin);
}
