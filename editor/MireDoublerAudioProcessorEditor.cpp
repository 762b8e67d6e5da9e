/*
 * Builds the plug-in's window, scaling a 1000 x 600 layout uniformly into whatever size the editor
 * gets: resized places the controls and paint draws captions, pills and values with the same scale
 * and offsets. Knobs and three switches write through value-tree attachments, while the algorithm
 * and variation controls write single change gestures through writeParameter and are brought back
 * in line by the 20 Hz timer, which also repaints. The skin choice goes into the look-and-feel's
 * shared flag, and painting reads that flag rather than this editor's own, so every open editor
 * paints in the skin last applied. The destructor closes the variation menu before detaching the
 * look-and-feel that draws it.
 */
#include "editor/MireDoublerAudioProcessorEditor.h"

#include "editor/InterFonts.h"
#include "plugin/MireDoublerAudioProcessor.h"
#include "plugin/ParameterIDs.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace
{
// Painting reads the shared flag, not this editor's lightSkin, so all open editors draw in
// whichever skin was applied last.
const MireDoublerLookAndFeel::SkinColours& sharedSkin() noexcept
{
    return MireDoublerLookAndFeel::coloursFor (MireDoublerLookAndFeel::sharedLightSkin);
}

/** A rounded pill with a coloured dot and a text, in the shared skin. */
void drawStatusPill (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& text,
                     juce::Colour dotColour)
{
    const auto& colours = sharedSkin();
    // A corner radius of half the height makes the short ends fully round.
    const auto corner = r.getHeight() * 0.5f;

    g.setColour (colours.surface);
    g.fillRoundedRectangle (r, corner);
    g.setColour (colours.outline);
    g.drawRoundedRectangle (r, corner, 1.0f);

    g.setColour (dotColour);
    // A 6 x 6 dot 11 units in from the left, vertically centred: its top is y + h/2 - 3.
    g.fillEllipse (r.getX() + 11.0f, r.getY() + r.getHeight() * 0.5f - 3.0f, 6.0f, 6.0f);

    const auto textX = r.getX() + 24.0f;
    // Text runs from 24 units in to 8 units before the right edge, never below zero: a 116-wide
    // pill gives 116 - 24 - 8 = 84.
    const auto textWidth = std::max (std::max (r.getRight() - textX, 0.0f) - 8.0f, 0.0f);
    g.setColour (colours.textPrimary);
    g.setFont (interFont (12.5f, true));
    g.drawText (text, juce::Rectangle<float> (textX, r.getY(), textWidth, r.getHeight()),
                juce::Justification::centredLeft, true);
}

void fillAndOutline (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour fill,
                     juce::Colour outline, float thickness)
{
    g.setColour (fill);
    g.fillRoundedRectangle (r, corner);
    g.setColour (outline);
    g.drawRoundedRectangle (r, corner, thickness);
}

void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> r,
                juce::Justification justification, const juce::FontOptions& font, juce::Colour colour)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, r, justification, true);
}

juce::String percentText (double value)
{
    // Rounds to the nearest whole percent: 99.6 gives "100%".
    return juce::String (std::lround (value)) + "%";
}
} // namespace

//==============================================================================
MireDoublerAudioProcessorEditor::MireDoublerAudioProcessorEditor (MireDoublerAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , audioProcessor (p)
{
    // Until the first timer calls have run, the host may resize freely: the limits and the aspect
    // ratio come with the one-time set-up in timerCallback.
    setResizable (true, false);
    // The design size, which resized maps at a scale of exactly 1.
    setSize (designWidth, designHeight);
    setLookAndFeel (&editorLookAndFeel);

    // Common knob set-up first; the ranges and double-click values that follow override it for
    // three knobs, so this order matters, and intensity keeps 0 to 200 with 100 as its
    // double-click value.
    for (auto* knob : { &intensitySlider, &timingSlider, &widthSlider, &wideLevelSlider })
        setUpKnob (*knob);

    // Timing is bipolar, -100 to 100, and a double-click returns it to 0, which is painted as OFF.
    timingSlider.setRange (-100.0, 100.0, 1.0);
    timingSlider.setDoubleClickReturnValue (true, 0.0);
    widthSlider.setRange (0.0, 100.0, 1.0);
    widthSlider.setDoubleClickReturnValue (true, 100.0);
    wideLevelSlider.setRange (0.0, 100.0, 1.0);
    wideLevelSlider.setDoubleClickReturnValue (true, 50.0);

    for (auto* knob : { &intensitySlider, &timingSlider, &widthSlider, &wideLevelSlider })
        addAndMakeVisible (*knob);

    for (auto* button : { &electricButton, &uniAButton, &uniBButton, &wideButton, &wetOnlyButton,
                          &bypassButton, &variationButton, &skinButton })
        addAndMakeVisible (*button);

    // The algorithm buttons only show the selection; the timer sets their toggle states.
    electricButton.setClickingTogglesState (false);
    uniAButton.setClickingTogglesState (false);
    uniBButton.setClickingTogglesState (false);
    // WIDE, WET ONLY and BYPASS toggle themselves on click, and their attachments carry the new
    // state to the parameters.
    wideButton.setClickingTogglesState (true);
    wetOnlyButton.setClickingTogglesState (true);
    bypassButton.setClickingTogglesState (true);

    // A click only writes the parameters; the lit button changes at the next timer tick.
    electricButton.onClick = [this] { setAlgorithm (0); };
    uniAButton.onClick = [this] { setAlgorithm (1); };
    uniBButton.onClick = [this] { setAlgorithm (2); };

    wideButton.onClick = [this] { followWideSwitch(); };
    wideButton.setTooltip ("Add DEFAULT and the selected VAR as panned side performances.");

    variationButton.onClick = [this] { showVariationMenu(); };
    variationButton.setTooltip ("Choose an independent performance variation.");

    skinButton.getProperties().set ("themeSelector", true);
    skinButton.onClick = [this]
    {
        // Flips this editor's choice, then applySkin publishes it to the shared flag that every
        // editor paints with.
        lightSkin = !lightSkin;
        applySkin();
    };
    skinButton.setTooltip ("Switch between dark and light UI skins.");

    // The attachments come after the ranges and callbacks are set, so their initial sync, and the
    // click the WIDE attachment may send, reach fully set-up controls.
    auto& tree = audioProcessor.parameters;
    intensityAttachment = std::make_unique<SliderAttachment> (tree, ParameterIDs::intensity, intensitySlider);
    timingAttachment = std::make_unique<SliderAttachment> (tree, ParameterIDs::timing, timingSlider);
    widthAttachment = std::make_unique<SliderAttachment> (tree, ParameterIDs::width, widthSlider);
    wideLevelAttachment = std::make_unique<SliderAttachment> (tree, ParameterIDs::wideLevel, wideLevelSlider);
    // Created with "wide" on, this attachment switches the ON button with a click notification,
    // so the WIDE follow-up runs here too.
    wideAttachment = std::make_unique<ButtonAttachment> (tree, ParameterIDs::wide, wideButton);
    wetOnlyAttachment = std::make_unique<ButtonAttachment> (tree, ParameterIDs::wetOnly, wetOnlyButton);
    bypassAttachment = std::make_unique<ButtonAttachment> (tree, ParameterIDs::bypass, bypassButton);

    // Every new editor opens dark, also for the other open editors of the module.
    applySkin();

    // 20 Hz is one tick every 50 ms; the direct call fills in toggle states and texts before the
    // first paint and counts as the first of the twenty set-up ticks.
    startTimerHz (20);
    timerCallback();
}

MireDoublerAudioProcessorEditor::~MireDoublerAudioProcessorEditor()
{
    // An open menu uses editorLookAndFeel, so it is closed before that look-and-feel is detached
    // and, after this body, destroyed as a member.
    closeVariationMenu();
    setLookAndFeel (nullptr);
}

//==============================================================================
void MireDoublerAudioProcessorEditor::setUpKnob (juce::Slider& knob)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The values are painted by the editor.
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setRange (0.0, 200.0, 1.0);
    // The arc runs from 1.25 pi to 2.75 pi, 270 degrees of travel with the gap at the bottom; true
    // stops a drag at either end.
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f,
                              true);
    // Pixels of drag to cover the whole range; a larger number gives finer control.
    knob.setMouseDragSensitivity (260);
    knob.setDoubleClickReturnValue (true, 100.0);
}

void MireDoublerAudioProcessorEditor::applySkin()
{
    MireDoublerLookAndFeel::sharedLightSkin = lightSkin;
    editorLookAndFeel.setLightSkin (lightSkin);
    // The button names the skin that the next click switches to.
    skinButton.setButtonText (lightSkin ? "DARK" : "LIGHT");
    repaint();
}

//==============================================================================
void MireDoublerAudioProcessorEditor::writeParameter (const char* parameterID, float normalisedValue)
{
    // An unknown ID writes nothing.
    if (auto* parameter = audioProcessor.parameters.getParameter (parameterID))
    {
        // Begin, set and end around the single value, so the host sees one complete gesture per
        // click.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalisedValue);
        parameter->endChangeGesture();
    }
}

void MireDoublerAudioProcessorEditor::setAlgorithm (int kind)
{
    // Out-of-range kinds clamp: -1 becomes ELECTRIC DI (0), 5 becomes UNI B (2).
    kind = std::clamp (kind, 0, 2);

    // ELECTRIC DI keeps the last UNI choice, so switching back to UNIVERSAL restores it.
    if (kind != 0)
        writeParameter (ParameterIDs::vocalRenderer, kind == 2 ? 1.0f : 0.0f);

    // The renderer is written before mode, so a read between the two writes sees the old mode, not
    // the new mode with the old renderer; for kind 2 this writes vocalRenderer 1.0 then mode 1.0,
    // which currentAlgorithm reads back as 2.
    writeParameter (ParameterIDs::mode, kind != 0 ? 1.0f : 0.0f);
}

int MireDoublerAudioProcessorEditor::currentAlgorithm() const
{
    const auto* mode = audioProcessor.parameters.getRawParameterValue (ParameterIDs::mode);

    // Raw values are rounded: a missing mode parameter or a mode rounding to 0 reads as ELECTRIC
    // DI, and the renderer is then not read.
    if (mode == nullptr || std::lroundf (mode->load()) == 0)
        return 0;

    const auto* renderer = audioProcessor.parameters.getRawParameterValue (ParameterIDs::vocalRenderer);
    // Any renderer that rounds to non-zero means UNI B; a missing renderer parameter falls back to
    // UNI A.
    return renderer != nullptr && std::lroundf (renderer->load()) != 0 ? 2 : 1;
}

int MireDoublerAudioProcessorEditor::currentVariation() const
{
    const auto* variation = audioProcessor.parameters.getRawParameterValue (ParameterIDs::variation);

    if (variation == nullptr)
        return 0;

    // lroundf returns long, hence the long bounds: 6.4 reads as 6, 7.2 clamps to 6 and a negative
    // value to 0.
    return (int) std::clamp (std::lroundf (variation->load()), 0L, 6L);
}

void MireDoublerAudioProcessorEditor::setVariation (int number)
{
    // The number is clamped to 0..6 and converted by the parameter's own range into the normalised
    // value that writeParameter takes.
    if (auto* parameter = audioProcessor.parameters.getParameter (ParameterIDs::variation))
        writeParameter (ParameterIDs::variation,
                        parameter->convertTo0to1 ((float) std::clamp (number, 0, 6)));
}

void MireDoublerAudioProcessorEditor::followWideSwitch()
{
    // WIDE pairs DEFAULT with the selected variation, so DEFAULT alone moves on to VAR 1.
    if (!wideButton.getToggleState() || currentVariation() != 0)
        return;

    // Reached only with WIDE on and DEFAULT selected; runs from the button's click and from the
    // attachment's initial click alike.
    if (auto* parameter = audioProcessor.parameters.getParameter (ParameterIDs::variation))
        writeParameter (ParameterIDs::variation, parameter->convertTo0to1 (1.0f));
}

juce::PopupMenu MireDoublerAudioProcessorEditor::createVariationMenu (int selectedVariation, bool wideOn)
{
    juce::PopupMenu menu;
    // DEFAULT is greyed out while WIDE is on, matching followWideSwitch; the tick marks the
    // current selection.
    menu.addItem (1, "DEFAULT", !wideOn, selectedVariation == 0);
    menu.addSeparator();

    // IDs 2 to 7 for VAR 1 to VAR 6 keep ID = variation + 1 and leave 0 for a dismissed menu.
    for (int i = 1; i <= 6; ++i)
        menu.addItem (i + 1, "VAR " + juce::String (i), true, selectedVariation == i);

    return menu;
}

void MireDoublerAudioProcessorEditor::showVariationMenu()
{
    auto menu = createVariationMenu (currentVariation(), wideButton.getToggleState());
    menu.setLookAndFeel (&editorLookAndFeel);

    // Set before the menu opens so closeVariationMenu knows to dismiss it; the callback clears it.
    variationMenuShowing = true;
    menu.showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (&variationButton),
        [safeThis = juce::Component::SafePointer<MireDoublerAudioProcessorEditor> (this)] (int result)
        {
            // The SafePointer turns null once the editor is deleted, and nothing of it may then be
            // touched.
            if (safeThis == nullptr)
                return;

            safeThis->variationMenuShowing = false;

            // 0 means the menu was dismissed; 1..7 map back to variations 0..6.
            if (result >= 1 && result <= 7)
                safeThis->setVariation (result - 1);
        });
}

void MireDoublerAudioProcessorEditor::closeVariationMenu()
{
    // An open menu draws with this editor's look-and-feel: close it before that goes.
    if (variationMenuShowing)
        juce::PopupMenu::dismissAllActiveMenus();

    // Cleared even when nothing was open, so a repeated call does nothing more.
    variationMenuShowing = false;
}

//==============================================================================
#if CORVANE_WITH_ARA
void MireDoublerAudioProcessorEditor::mirrorSizeToHost()
{
    // The size changes made here come back into resized: they must not mirror again.
    const juce::ScopedValueSetter<bool> guard (syncingHostSize, true);

    // Only sizes that differ are written, so a window that already matches gets no resize call.
    if (auto* parent = getParentComponent())
        if (parent->getWidth() != getWidth() || parent->getHeight() != getHeight())
            parent->setSize (getWidth(), getHeight());

    if (auto* peer = getPeer())
    {
        const auto bounds = peer->getBounds();

        // The native window keeps its position; only width and height change, never below zero,
        // and false means not full screen.
        if (bounds.getWidth() != getWidth() || bounds.getHeight() != getHeight())
            peer->setBounds (
                { bounds.getX(), bounds.getY(), std::max (getWidth(), 0), std::max (getHeight(), 0) }, false);
    }
}

void MireDoublerAudioProcessorEditor::followARABinding()
{
    // Runs on each timer tick while bound, about every 50 ms.
    audioProcessor.pushSettingsToARA();
    // Keeps the set-up counter at zero while bound.
    timerTicks = 0;

    // No limits and no aspect ratio: the host sizes the editor, and the mode stays once reached.
    if (layoutMode != 1)
    {
        layoutMode = 1;
        // Removing the constrainer drops the limits and aspect ratio of mode 0 if that set-up had
        // already run.
        setConstrainer (nullptr);
        setResizable (true, false);
        resized();
    }
}
#endif

void MireDoublerAudioProcessorEditor::resized()
{
#if CORVANE_WITH_ARA
    // While bound, the host's window follows first; the guard skips this for the resizes that
    // mirroring itself causes.
    if (audioProcessor.isBoundToARA() && !syncingHostSize)
        mirrorSizeToHost();
#endif

    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    // Uniform scale that fits the design into the window with the spare axis centred: at 1500 x
    // 600, s = min(1, 1.5) = 1, ox = 250 and oy = 0, so a design x of 52 lands at pixel 302.
    const auto s = std::min (height / (float) designHeight, width / (float) designWidth);
    const auto ox = (width - (float) designWidth * s) * 0.5f;
    const auto oy = (height - (float) designHeight * s) * 0.5f;

    // Button texts scale with their buttons.
    editorLookAndFeel.setButtonTextScale (s);

    // Maps a design rectangle to pixels, rounding x, y, width and height each on its own; paint
    // reaches the same mapping through its transform.
    const auto place = [s, ox, oy] (juce::Component& c, float x, float y, float w, float h)
    {
        c.setBounds ((int) std::lroundf (x * s + ox), (int) std::lroundf (y * s + oy),
                     (int) std::lroundf (w * s), (int) std::lroundf (h * s));
    };

    place (electricButton, 52, 184, 151, 48);
    place (uniAButton, 52, 244, 151, 48);
    place (uniBButton, 52, 304, 151, 48);
    place (wetOnlyButton, 52, 364, 72, 30);
    place (bypassButton, 131, 364, 72, 30);
    place (intensitySlider, 232, 190, 161, 198);
    place (timingSlider, 417, 190, 161, 198);
    place (widthSlider, 602, 190, 161, 198);
    place (wideLevelSlider, 790, 190, 160, 198);
    place (wideButton, 790, 464, 58, 30);
    place (variationButton, 855, 464, 95, 30);
    place (skinButton, 60, 70, 64, 24);
}

void MireDoublerAudioProcessorEditor::timerCallback()
{
#if CORVANE_WITH_ARA
    const auto boundToARA = audioProcessor.isBoundToARA();

    if (boundToARA)
        followARABinding();
#else
    constexpr auto boundToARA = false;
#endif

    // One-time set-up about a second after opening: resizable with limits and a fixed aspect ratio.
    if (!boundToARA && layoutMode == -1 && ++timerTicks == 20)
    {
        // Leaving -1 means this block never runs again; while bound, the short-circuit skips
        // ++timerTicks.
        layoutMode = 0;
        setResizable (true, true);
        // 750 x 450 to 1500 x 900 is 0.75 to 1.5 times the design size, both at the 5:3 ratio set
        // below.
        setResizeLimits (750, 450, 1500, 900);

        // The aspect ratio is set only when a constrainer exists.
        if (auto* sizeConstrainer = getConstrainer())
            sizeConstrainer->setFixedAspectRatio ((double) designWidth / (double) designHeight);

        resized();
    }

    const auto kind = currentAlgorithm();
    // dontSendNotification keeps these updates from firing onClick and writing back through
    // setAlgorithm.
    electricButton.setToggleState (kind == 0, juce::dontSendNotification);
    uniAButton.setToggleState (kind == 1, juce::dontSendNotification);
    uniBButton.setToggleState (kind == 2, juce::dontSendNotification);

    const auto variation = currentVariation();
    variationButton.setButtonText (variation == 0 ? juce::String ("DEFAULT")
                                                  : "VAR " + juce::String (variation));

    const auto wide = wideButton.getToggleState();
    // The side level only applies with WIDE on: disabled and dimmed to 30% otherwise.
    wideLevelSlider.setEnabled (wide);
    wideLevelSlider.setAlpha (wide ? 1.0f : 0.3f);

    // A full repaint each tick keeps the painted values and captions in step with automation and
    // other parameter changes.
    repaint();
}

//==============================================================================
juce::String MireDoublerAudioProcessorEditor::inputPillText (int numInputChannels)
{
    // Zero channels also read as MONO; 6 channels give "INPUT  6 CH".
    if (numInputChannels <= 1)
        return "INPUT  MONO";

    if (numInputChannels == 2)
        return "INPUT  STEREO";

    return "INPUT  " + juce::String (numInputChannels) + " CH";
}

juce::String MireDoublerAudioProcessorEditor::latencyText (int latencySamples, double sampleRate)
{
    // Without a prepared rate (0 or less) this shows 0 ms; 512 samples at 48000 Hz give "10.6667
    // ms", 480 samples give "10 ms".
    const auto ms = sampleRate > 0.0 ? (double) latencySamples * 1000.0 / sampleRate : 0.0;

    // Six significant digits without trailing zeros, with a point whatever the host's locale.
    std::ostringstream stream;
    stream.imbue (std::locale::classic());
    stream.precision (6);
    stream << ms;
    return juce::String (stream.str()) + " ms";
}

juce::String MireDoublerAudioProcessorEditor::timingValueText (int timing)
{
    if (timing == 0)
        return "OFF";

    // -30 gives "TIGHT  30", 45 gives "LOOSE  45".
    return timing < 0 ? "TIGHT  " + juce::String (-timing) : "LOOSE  " + juce::String (timing);
}

void MireDoublerAudioProcessorEditor::paint (juce::Graphics& g)
{
    using juce::Justification;
    using R = juce::Rectangle<float>;

    const auto& colours = sharedSkin();

    // The margins of a letterboxed design space get the background too.
    g.fillAll (colours.background);

    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto s = std::min (height / (float) designHeight, width / (float) designWidth);
    // Same scale and centring as resized, so everything below is drawn in design units and lines
    // up with the placed controls.
    g.addTransform (juce::AffineTransform::scale (s).translated ((width - (float) designWidth * s) * 0.5f,
                                                                 (height - (float) designHeight * s) * 0.5f));

    const auto numInputs = audioProcessor.getTotalNumInputChannels();
    // The WIDE state comes from its button, which its attachment keeps in step with the parameter.
    const auto wide = wideButton.getToggleState();
    const auto bold = [] (float h) { return interFont (h, true); };

    // Maker mark and header.
    g.setColour (colours.textPrimary);
    g.drawEllipse (24.0f, 24.0f, 34.0f, 34.0f, 2.5f);
    g.setColour (colours.accent);
    g.drawLine (27.0f, 55.0f, 56.0f, 25.0f, 3.5f);

    drawLabel (g, "Mire", R (69, 20, 58, 42), Justification::centredLeft, bold (25.0f), colours.textPrimary);
    drawLabel (g, "TH", R (119, 20, 40, 42), Justification::centredLeft, bold (25.0f), colours.accent);
    // The product name is split at x = 505, its second half in the accent colour.
    drawLabel (g, "COR", R (383, 17, 122, 44), Justification::centredRight, bold (34.0f),
               colours.textPrimary);
    drawLabel (g, "VANE", R (505, 17, 96, 44), Justification::centredLeft, bold (34.0f), colours.accent);
    drawLabel (g, "by Mireth", R (0, 56, 1000, 16), Justification::centred, interFont (10.8f),
               colours.textSecondary);
    drawLabel (g, "HUMAN PERFORMANCE DOUBLER  |  1.2.2", R (0, 76, 1000, 18), Justification::centred,
               bold (11.8f), colours.textSecondary);

    // Status pills.
    drawStatusPill (g, R (742, 23, 116, 32), inputPillText (numInputs), colours.statusGreen);
#if CORVANE_WITH_ARA
    const auto showsARA = audioProcessor.isBoundToARA();
#else
    constexpr auto showsARA = false;
#endif
    // While bound the second pill shows ARA in green; otherwise the latency at the prepared rate,
    // in the accent colour.
    drawStatusPill (
        g, R (868, 23, 108, 32),
        showsARA ? juce::String ("ARA")
                 : latencyText (audioProcessor.getLatencySamples(), audioProcessor.getPreparedSampleRate()),
        showsARA ? colours.statusGreen : colours.accent);

    // Main panel and cards.
    fillAndOutline (g, R (20, 108, 960, 424), 12.0f, colours.panel, colours.outline, 1.2f);

    for (const auto x : { 40.0f, 225.0f, 410.0f, 595.0f })
        fillAndOutline (g, R (x, 132, 175, 376), 10.0f, colours.surface, colours.divider, 1.0f);

    // With WIDE off, its card is drawn darker with a fainter outline.
    if (wide)
        fillAndOutline (g, R (780, 132, 180, 376), 10.0f, colours.surface, colours.divider, 1.0f);
    else
        fillAndOutline (g, R (780, 132, 180, 376), 10.0f, colours.surface.darker (0.2f),
                        colours.outline.withAlpha (0.55f), 1.0f);

    // Algorithm card.
    const auto algorithm = currentAlgorithm();
    const auto* name = algorithm == 0 ? "ELECTRIC DI" : algorithm == 1 ? "UNI A" : "UNI B";
    const auto* description = algorithm == 0 ? "Electric-guitar performer model.\nEvent timing + micro-pitch."
                              : algorithm == 1
                                  ? "Universal performer model.\nDense continuous motion."
                                  : "Universal performer model.\nCleaner continuous resynthesis.";

    drawLabel (g, "ALGORITHM", R (52, 151, 151, 18), Justification::centredLeft, bold (11.5f),
               colours.textSecondary);
    drawLabel (g, name, R (52, 410, 151, 22), Justification::centredLeft, bold (15.5f), colours.textPrimary);

    g.setColour (colours.textSecondary);
    g.setFont (interFont (9.2f));
    // At most two lines, fitted into the 151 x 34 box.
    g.drawFittedText (description, 52, 434, 151, 34, Justification::topLeft, 2);

    g.setColour (colours.accent);
    g.fillRoundedRectangle (R (52, 480, 56, 3), 1.5f);
    // The caption follows the processor's input count: two or more channels show the stereo text.
    drawLabel (g, numInputs >= 2 ? "A + B STEREO" : "B ONLY", R (112, 472, 90, 20),
               Justification::centredLeft, bold (9.2f), colours.textSecondary);

    // Knob captions.
    drawLabel (g, "INTENSITY", R (225, 151, 175, 24), Justification::centred, bold (15.0f),
               colours.textPrimary);
    drawLabel (g, "TIMING", R (410, 151, 175, 24), Justification::centred, bold (15.0f), colours.textPrimary);
    // With WIDE on, the width knob's caption and scale text switch to side panning.
    drawLabel (g, wide ? "SIDE PAN" : "WIDTH", R (595, 151, 175, 24), Justification::centred, bold (15.0f),
               colours.textPrimary);
    drawLabel (g, "WIDE", R (780, 151, 180, 24), Justification::centred, bold (15.0f),
               wide ? colours.textPrimary : colours.textSecondary.withAlpha (0.45f));

    const auto wideLineColour = wide ? colours.textSecondary : colours.textSecondary.withAlpha (0.35f);
    drawLabel (g, "CENTER + TWO PERFORMANCES", R (788, 176, 164, 14), Justification::centred, bold (9.2f),
               wideLineColour);
    drawLabel (g, "DEFAULT + SELECTED VAR", R (788, 190, 164, 14), Justification::centred, bold (9.2f),
               wideLineColour);
    drawLabel (g, "VARIATIONS", R (855, 448, 95, 14), Justification::centred, bold (9.2f),
               colours.textSecondary);

    // Value boxes and values.
    for (const auto x : { 245.0f, 430.0f, 615.0f })
        fillAndOutline (g, R (x, 398, 135, 36), 7.0f, colours.well, colours.outline, 1.0f);

    if (wide)
        fillAndOutline (g, R (802, 398, 136, 36), 7.0f, colours.well, colours.outline, 1.0f);
    else
        fillAndOutline (g, R (802, 398, 136, 36), 7.0f, colours.well.withAlpha (0.45f),
                        colours.outline.withAlpha (0.4f), 1.0f);

    // Values come from the sliders, which the attachments keep in step with the parameters,
    // rounded to whole numbers.
    drawLabel (g, percentText (intensitySlider.getValue()), R (245, 398, 135, 36), Justification::centred,
               bold (15.0f), colours.accent);
    drawLabel (g, timingValueText ((int) std::lround (timingSlider.getValue())), R (430, 398, 135, 36),
               Justification::centred, bold (15.0f), colours.accent);
    drawLabel (g, percentText (widthSlider.getValue()), R (615, 398, 135, 36), Justification::centred,
               bold (15.0f), colours.accent);
    drawLabel (g, percentText (wideLevelSlider.getValue()), R (802, 398, 136, 36), Justification::centred,
               bold (15.0f), wide ? colours.accent : colours.textSecondary.withAlpha (0.35f));

    // Scale captions.
    drawLabel (g, "100 = REFERENCE", R (225, 440, 175, 16), Justification::centred, bold (9.0f),
               colours.textSecondary);
    drawLabel (g, "TIGHT     OFF     LOOSE", R (410, 440, 175, 16), Justification::centred, bold (9.0f),
               colours.textSecondary);
    drawLabel (g, wide ? "0 CENTER   100 L/R" : "0 MONO   100 A/B", R (595, 440, 175, 16),
               Justification::centred, bold (9.0f), colours.textSecondary);
    drawLabel (g, "SIDE LEVEL", R (780, 448, 70, 14), Justification::centred, bold (9.2f), wideLineColour);

    // Footer.
    g.setColour (colours.divider);
    // A divider one design unit tall above the footer texts.
    g.fillRect (R (20, 554, 960, 1));
    drawLabel (g, "SECOND PERFORMANCE  |  CONTINUOUS HUMAN TIMING", R (24, 566, 420, 18),
               Justification::centredLeft, bold (10.5f), colours.textSecondary);
    drawLabel (g, "MIRETH", R (900, 566, 76, 18), Justification::centredRight, bold (10.5f),
               colours.textSecondary);
}
