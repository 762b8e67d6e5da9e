/*
 * Drives the editor's controls with simulated clicks and timer ticks and checks what reaches the
 * host. HostRecorder listens on every processor parameter and writes each gesture start, gesture
 * end and value change as a line of text, so a test can compare the exact order of host-visible
 * events. Other tests check that controls show the parameter values when the editor opens and on
 * timer ticks, and inspect the variation menu built by a static function with no editor at all.
 */
#include "EditorTestSupport.h"

#include "plugin/ParameterIDs.h"

using editor_test::click;
using editor_test::EditorFixture;

namespace
{
/** Records what reaches a host from the processor's parameters: gestures and value changes. */
class HostRecorder final : private juce::AudioProcessorParameter::Listener
{
public:
    // Registers with every parameter on construction and unregisters in the destructor, so a
    // recorder must not outlive the processor it listens to.
    explicit HostRecorder (MireDoublerAudioProcessor& p)
        : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~HostRecorder() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    std::vector<std::string> events;

private:
    std::string idOf (int index) const
    {
        // The index is the processor's parameter index, which is what the listener callbacks pass.
        const auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
        return parameter->getParameterID().toStdString();
    }

    void parameterValueChanged (int index, float normalisedValue) override
    {
        const auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
        // Normalised values are converted back to plain values, so events read in the parameter's
        // own units, for example "mode = 1".
        const auto plain = parameter->convertFrom0to1 (normalisedValue);
        events.push_back (idOf (index) + " = " + juce::String (plain).toStdString());
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ((starting ? "begin " : "end ") + idOf (index));
    }

    MireDoublerAudioProcessor& processor;
};

using Events = std::vector<std::string>;
} // namespace

TEST_F (EditorFixture, AlgorithmButtonsWriteTheRendererThenTheModeAsSeparateGestures)
{
    openEditor();
    HostRecorder host (processor);

    click (controls->uniB());
    // The renderer's gesture ends before the mode's gesture begins, so the host sees two separate
    // gestures in this order.
    EXPECT_EQ (host.events, (Events{ "begin vocal_renderer", "vocal_renderer = 1", "end vocal_renderer",
                                     "begin mode", "mode = 1", "end mode" }));
    // The algorithm buttons never toggle themselves; the timer shows the selection.
    EXPECT_FALSE (controls->uniB().getToggleState());
    // Only the timer brings the toggle states in line with the parameters: UNI B on, ELECTRIC DI
    // off.
    editor->timerCallback();
    EXPECT_TRUE (controls->uniB().getToggleState());
    EXPECT_FALSE (controls->electric().getToggleState());

    host.events.clear();
    // ELECTRIC DI writes only mode, and vocal_renderer stays at the 1 left by the UNI B click.
    click (controls->electric());
    EXPECT_EQ (host.events, (Events{ "begin mode", "mode = 0", "end mode" }));
    EXPECT_EQ (plain (ParameterIDs::vocalRenderer), 1.0f) << "ELECTRIC DI keeps the last UNI choice";

    host.events.clear();
    click (controls->uniA());
    EXPECT_EQ (host.events, (Events{ "begin vocal_renderer", "vocal_renderer = 0", "end vocal_renderer",
                                     "begin mode", "mode = 1", "end mode" }));
}

TEST_F (EditorFixture, SwitchesWriteTheirParameterAsOneGesturePerClick)
{
    openEditor();
    HostRecorder host (processor);

    // Every click is its own gesture, so the second bypass click gives a second, separate
    // begin-value-end sequence back to 0.
    click (controls->wetOnly());
    click (controls->bypass());
    click (controls->bypass());
    EXPECT_EQ (host.events,
               (Events{ "begin wet_only", "wet_only = 1", "end wet_only", "begin bypass", "bypass = 1",
                        "end bypass", "begin bypass", "bypass = 0", "end bypass" }));
    EXPECT_TRUE (controls->wetOnly().getToggleState());
    EXPECT_FALSE (controls->bypass().getToggleState());
}

TEST_F (EditorFixture, SwitchingWideOnWithDefaultSelectsVariationOne)
{
    struct Case
    {
        float variationBefore;
        float expectedAfterOn;
    };
    // Only DEFAULT moves; a selected variation stays, and switching off changes nothing.
    for (const auto& c : { Case{ 0, 1 }, Case{ 3, 3 }, Case{ 6, 6 } })
    {
        // Each pass resets the parameters and opens a fresh editor with a fresh recorder, so no
        // events carry over from the previous case.
        setPlain (ParameterIDs::wide, 0.0f);
        setPlain (ParameterIDs::variation, c.variationBefore);
        openEditor();
        HostRecorder host (processor);

        click (controls->wide());
        EXPECT_EQ (plain (ParameterIDs::wide), 1.0f);
        EXPECT_EQ (plain (ParameterIDs::variation), c.expectedAfterOn) << c.variationBefore;

        // Only when the variation was DEFAULT does a second gesture follow the wide one, setting
        // the variation to 1.
        if (c.variationBefore == 0.0f)
        {
            EXPECT_EQ (host.events, (Events{ "begin wide", "wide = 1", "end wide", "begin variation",
                                             "variation = 1", "end variation" }));
        }

        click (controls->wide());
        EXPECT_EQ (plain (ParameterIDs::wide), 0.0f);
        EXPECT_EQ (plain (ParameterIDs::variation), c.expectedAfterOn) << c.variationBefore;
    }
}

TEST_F (EditorFixture, HostSwitchingWideOnWithDefaultAlsoSelectsVariationOne)
{
    openEditor();

    // A host write with no click and no timer tick already moves the variation from DEFAULT to 1
    // while WIDE comes on.
    setPlain (ParameterIDs::wide, 1.0f);
    EXPECT_TRUE (controls->wide().getToggleState());
    EXPECT_EQ (plain (ParameterIDs::variation), 1.0f);

    // With WIDE on, the host may still choose DEFAULT; the editor leaves it.
    setPlain (ParameterIDs::variation, 0.0f);
    // Once WIDE is on, a DEFAULT chosen later by the host survives a timer tick, and the button
    // shows it.
    editor->timerCallback();
    EXPECT_EQ (plain (ParameterIDs::variation), 0.0f);
    EXPECT_EQ (controls->variation().getButtonText(), "DEFAULT");
}

TEST_F (EditorFixture, OpeningWithWideOnAndDefaultSelectsVariationOne)
{
    setPlain (ParameterIDs::wide, 1.0f);
    ASSERT_EQ (plain (ParameterIDs::variation), 0.0f);

    // Opening the editor with WIDE on and DEFAULT writes variation 1 and enables the wide-level
    // knob.
    openEditor();
    EXPECT_EQ (plain (ParameterIDs::variation), 1.0f);
    EXPECT_EQ (controls->variation().getButtonText(), "VAR 1");
    EXPECT_TRUE (controls->wideLevel().isEnabled());
}

TEST_F (EditorFixture, ControlsOpenWithTheParameterValues)
{
    setPlain (ParameterIDs::intensity, 37.0f);
    setPlain (ParameterIDs::timing, -12.0f);
    setPlain (ParameterIDs::width, 64.0f);
    setPlain (ParameterIDs::wideLevel, 20.0f);
    setPlain (ParameterIDs::wetOnly, 1.0f);
    setPlain (ParameterIDs::mode, 1.0f);
    setPlain (ParameterIDs::variation, 4.0f);

    openEditor();
    // Knobs hold plain parameter values, not normalised ones.
    EXPECT_EQ (controls->intensity().getValue(), 37.0);
    EXPECT_EQ (controls->timing().getValue(), -12.0);
    EXPECT_EQ (controls->width().getValue(), 64.0);
    EXPECT_EQ (controls->wideLevel().getValue(), 20.0);
    EXPECT_TRUE (controls->wetOnly().getToggleState());
    EXPECT_FALSE (controls->bypass().getToggleState());
    // Mode 1 with the renderer left at its default shows UNI A, the button that writes renderer 0.
    EXPECT_TRUE (controls->uniA().getToggleState());
    EXPECT_EQ (controls->variation().getButtonText(), "VAR 4");

    // Knobs take their parameters' ranges.
    EXPECT_EQ (controls->intensity().getMaximum(), 100.0);
    EXPECT_EQ (controls->timing().getMinimum(), -100.0);
}

TEST_F (EditorFixture, DoubleClickReturnsEachKnobToItsParametersDefault)
{
    struct Case
    {
        const char* id;
        float changed, expectedDefault;
    };
    // The case index also picks the knob from controls->knobs, so the cases must stay in the
    // knobs' order: intensity, timing, width, wide level.
    const Case cases[] = { { ParameterIDs::intensity, 40, 100 },
                           { ParameterIDs::timing, -70, 0 },
                           { ParameterIDs::width, 10, 100 },
                           { ParameterIDs::wideLevel, 90, 50 } };

    setPlain (ParameterIDs::wide, 1.0f); // the wide-level knob only reacts with WIDE on
    openEditor();

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        setPlain (cases[i].id, cases[i].changed);
        editor_test::doubleClick (*controls->knobs[i]);
        EXPECT_EQ (plain (cases[i].id), cases[i].expectedDefault) << cases[i].id;
    }
}

TEST (VariationMenu, ListsDefaultAndSixVariationsWithTheSelectionTicked)
{
    struct Case
    {
        int selected;
        bool wide;
    };

    // The last case has DEFAULT selected while WIDE is on, so DEFAULT is ticked and disabled at
    // once.
    for (const auto& c : { Case{ 0, false }, Case{ 4, false }, Case{ 2, true }, Case{ 0, true } })
    {
        // Item IDs are the variation number plus one, so DEFAULT is ID 1 and VAR 6 is ID 7; JUCE
        // popup menus do not accept an item ID of 0.
        const auto menu = MireDoublerAudioProcessorEditor::createVariationMenu (c.selected, c.wide);

        std::vector<std::string> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            // Separators have no usable ID, so they are recorded as "---" and skip the tick and
            // enable checks.
            if (item.isSeparator)
            {
                items.push_back ("---");
                continue;
            }

            const auto number = item.itemID - 1;
            items.push_back (item.text.toStdString());
            EXPECT_EQ (item.isTicked, number == c.selected) << item.text;
            // DEFAULT cannot be chosen while WIDE pairs it with a variation, even when selected.
            EXPECT_EQ (item.isEnabled, number != 0 || !c.wide) << item.text;
        }

        EXPECT_EQ (items, (std::vector<std::string>{ "DEFAULT", "---", "VAR 1", "VAR 2", "VAR 3", "VAR 4",
                                                     "VAR 5", "VAR 6" }));
    }
}
