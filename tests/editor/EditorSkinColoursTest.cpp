#include "EditorTestSupport.h"
#include "SkinTable.h"

#include "plugin/ParameterIDs.h"

using editor_test::channelDistance;
using editor_test::click;
using editor_test::EditorFixture;
using editor_test::extremePixel;
using editor_test::hex;
using editor_test::skinTable;

namespace
{
juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

/** One expected colour at a point of the 1000 x 600 editor. */
struct Probe
{
    std::string what;
    juce::Colour actual, expected;
    int tolerance; // 0 where one flat fill covers the pixel; 1 or 2 for gradients and blends
};

void expectProbes (const std::vector<Probe>& probes)
{
    for (const auto& p : probes)
        EXPECT_LE (channelDistance (p.actual, p.expected), p.tolerance)
            << p.what << ": " << hex (p.actual) << ", expected " << hex (p.expected);
}

// Knob body colours of the light and dark skins at the centre of the body's highlight.
const juce::Colour knobHighlightLight (0xfff8fafb), knobHighlightDark (0xff213344);
const juce::Colour knobPointer (0xff2bb6ff);

/** The centre of the highlight of a knob's body, for a knob of the given bounds. */
juce::Point<int> knobHighlight (juce::Rectangle<int> knob)
{
    const auto k = (float) std::min (knob.getWidth(), knob.getHeight()) * 0.3359375f;
    return { (int) ((float) knob.getCentreX() - 0.34f * k), (int) (knob.toFloat().getCentreY() - 0.3f * k) };
}

/** The middle of a knob's pointer at its highest value. */
juce::Point<int> knobPointerAtMaximum (juce::Rectangle<int> knob)
{
    const auto k = (float) std::min (knob.getWidth(), knob.getHeight()) * 0.3359375f;
    const auto d = k * (0.3255814f + 0.627907f) * 0.5f;
    const auto a = juce::MathConstants<float>::pi * 2.75f;
    const auto centre = knob.toFloat().getCentre();
    return { (int) (centre.x + d * std::sin (a)), (int) (centre.y - d * std::cos (a)) };
}

/** The amounts by which a button is drawn in the light or the dark skin. */
struct ButtonAmounts
{
    float onAlpha, hoverBrighter, topBrighter, bottomDarker, shadowAlpha, sheenAlpha;
};

ButtonAmounts buttonAmounts (bool light)
{
    if (light)
        return { 0.2f, 0.035f, 0.1f, 0.08f, 0.12f, 0.42f };

    return { 0.16f, 0.07f, 0.07f, 0.13f, 0.23f, 0.13f };
}

/**
    The colour of a text button's body in one pixel row, over the fill beneath the button: a vertical
    gradient between a brighter and a darker base colour, over the drop shadow where the body is
    translucent. Rows are counted from the button's top; the body starts 0.8 down (1.5 when down).
*/
juce::Colour buttonBody (juce::Colour beneath, juce::Colour surface, juce::Colour accent, bool on,
                         bool highlighted, bool down, const ButtonAmounts& amounts, int height, int row)
{
    auto base = on ? accent.withAlpha (amounts.onAlpha) : surface;

    if (highlighted)
        base = base.brighter (amounts.hoverBrighter);

    const auto top = down ? 1.5f : 0.8f;
    const auto bodyHeight = (float) height - 1.6f;
    const auto t = ((float) row - top) / bodyHeight;
    const auto gradient =
        base.brighter (amounts.topBrighter).interpolatedWith (base.darker (amounts.bottomDarker), t);

    return beneath.overlaidWith (juce::Colours::black.withAlpha (amounts.shadowAlpha))
        .overlaidWith (gradient);
}
} // namespace

//==============================================================================
// Every skin colour, exactly, at points inside the shapes that the editor and its look-and-feel
// fill with it (WIDE off, mono input, default parameters).
TEST_F (EditorFixture, PaintsTheSkinColoursExactlyInBothSkins)
{
    openEditor();

    for (const auto light : { false, true })
    {
        SCOPED_TRACE (light ? "light" : "dark");

        if (controls->skin().getButtonText() == (light ? "LIGHT" : "DARK"))
            click (controls->skin());

        const auto image = render (*editor);
        const auto skin = skinTable (light);
        const auto dimmedCard = skin.surface.darker (0.2f);
        const auto at = [&image] (int x, int y) { return image.getPixelAt (x, y); };
        const auto textIn = [&image] (int x, int y, int w, int h, juce::Colour fill) {
            return extremePixel (image, { x, y, w, h }, fill);
        };

        const auto& intensity = controls->intensity();

        expectProbes ({
            { "background", at (5, 5), skin.background, 0 },
            { "panel", at (500, 120), skin.panel, 0 },
            { "card", at (300, 140), skin.surface, 0 },
            { "dimmed WIDE card", at (870, 140), dimmedCard, 0 },
            { "input pill", at (760, 27), skin.surface, 0 },
            { "input pill dot", at (755, 38), skin.statusGreen, 0 },
            { "status pill dot", at (881, 38), skin.accent, 0 },
            { "value box", at (250, 416), skin.well, 0 },
            { "dimmed WIDE value box", at (806, 416), dimmedCard.overlaidWith (skin.well.withAlpha (0.45f)),
              1 },
            { "accent bar", at (80, 481), skin.accent, 0 },
            { "footer rule", at (500, 554), skin.divider, 0 },
            { "maker mark ring", at (40, 23), skin.textPrimary, 0 },
            { "maker mark slash", at (41, 39), skin.accent, 0 },
            { "product name", textIn (383, 17, 122, 44, skin.background), skin.textPrimary, 0 },
            { "product name, accent half", textIn (505, 17, 96, 44, skin.background), skin.accent, 0 },
            { "subtitle", textIn (300, 76, 400, 18, skin.background), skin.textSecondary, 0 },
            { "knob caption", textIn (225, 151, 175, 24, skin.surface), skin.textPrimary, 0 },
            { "dimmed WIDE caption", textIn (780, 151, 180, 24, dimmedCard),
              dimmedCard.overlaidWith (skin.textSecondary.withAlpha (0.45f)), 1 },
            { "value text", textIn (245, 398, 135, 36, skin.well), skin.accent, 0 },
            { "knob highlight",
              at (knobHighlight (intensity.getBounds()).x, knobHighlight (intensity.getBounds()).y),
              light ? knobHighlightLight : knobHighlightDark, 1 },
            { "knob pointer",
              at (knobPointerAtMaximum (intensity.getBounds()).x,
                  knobPointerAtMaximum (intensity.getBounds()).y),
              knobPointer, 0 },
        });
    }
}

//==============================================================================
// Two editors of the module, and one of them switched: the painting, the button surfaces and the
// button texts of every editor follow the module's shared skin; the knobs and the button
// transparencies follow each editor's own skin.
TEST_F (EditorFixture, SkinSplitBetweenTheSharedAndTheEditorsOwnSkin)
{
    struct Case
    {
        const char* name;
        bool firstSwitchesBeforeSecondOpens; // else the second editor switches
        bool ownLight, sharedLight;          // of the first editor, as a result
    };
    const Case cases[] = {
        { "first switched to light, then a second editor opened", true, true, false },
        { "second editor opened, then switched to light", false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        openEditor();

        if (c.firstSwitchesBeforeSecondOpens)
            click (controls->skin());

        MireDoublerAudioProcessor secondProcessor;
        MireDoublerAudioProcessorEditor second (secondProcessor);
        const editor_test::Controls secondControls (second);

        if (!c.firstSwitchesBeforeSecondOpens)
            click (secondControls.skin());

        ASSERT_EQ (MireDoublerLookAndFeel::sharedLightSkin, c.sharedLight);

        const auto image = render (*editor);
        const auto shared = skinTable (c.sharedLight);
        const auto own = buttonAmounts (c.ownLight);
        const auto at = [&image] (juce::Point<int> p) { return image.getPixelAt (p.x, p.y); };

        // ELECTRIC DI is on (translucent accent body), UNI A off (opaque surface body).
        const auto electric = controls->electric().getBounds();
        const auto uniA = controls->uniA().getBounds();
        const auto body = [&] (juce::Rectangle<int> button, bool on, int row)
        {
            return buttonBody (shared.surface, shared.surface, shared.accent, on, false, false, own,
                               button.getHeight(), row);
        };
        const auto buttonText = [&] (juce::Rectangle<int> button, bool on, int row)
        { return extremePixel (image, button.reduced (8, 14), body (button, on, row)); };

        const auto& intensity = controls->intensity();

        expectProbes ({
            // Shared skin.
            { "background", at ({ 5, 5 }), shared.background, 0 },
            { "card", at ({ 300, 140 }), shared.surface, 0 },
            { "text of a button that is on", buttonText (electric, true, electric.getHeight() / 2),
              shared.textPrimary, 0 },
            { "text of a button that is off", buttonText (uniA, false, uniA.getHeight() / 2),
              shared.textSecondary, 0 },
            { "skin button text",
              extremePixel (image, controls->skin().getBounds().reduced (6, 4), shared.surface),
              shared.accent, 0 },
            // Surfaces in the shared skin, transparencies in the editor's own.
            { "body of a button that is on, upper", at (electric.getCentre().withY (electric.getY() + 12)),
              body (electric, true, 12), 2 },
            { "body of a button that is on, lower", at (electric.getCentre().withY (electric.getY() + 38)),
              body (electric, true, 38), 2 },
            { "body of a button that is off, upper", at (uniA.getCentre().withY (uniA.getY() + 12)),
              body (uniA, false, 12), 1 },
            { "body of a button that is off, lower", at (uniA.getCentre().withY (uniA.getY() + 38)),
              body (uniA, false, 38), 1 },
            // The editor's own skin.
            { "knob highlight", at (knobHighlight (intensity.getBounds())),
              c.ownLight ? knobHighlightLight : knobHighlightDark, 1 },
        });

        editor.reset();
    }
}

//==============================================================================
// The look-and-feel draws a hovered button brighter and a pressed one moved down with a fainter
// sheen, in both skins and toggle states.
TEST_F (EditorFixture, DrawsHoveredAndPressedButtons)
{
    struct State
    {
        const char* name;
        juce::Button::ButtonState state;
        bool highlighted, down;
    };
    const State states[] = {
        { "normal", juce::Button::buttonNormal, false, false },
        { "hovered", juce::Button::buttonOver, true, false },
        { "pressed", juce::Button::buttonDown, true, true }, // a pressed button is also highlighted
    };

    openEditor();

    for (const auto light : { false, true })
    {
        if (controls->skin().getButtonText() == (light ? "LIGHT" : "DARK"))
            click (controls->skin());

        const auto skin = skinTable (light);
        const auto amounts = buttonAmounts (light);

        for (const auto on : { false, true })
        {
            auto& button = on ? controls->electric() : controls->uniA();

            for (const auto& s : states)
            {
                SCOPED_TRACE (std::string (light ? "light, " : "dark, ") + (on ? "on, " : "off, ") + s.name);
                button.setState (s.state);
                const auto image = editor->createComponentSnapshot (button.getBounds(), true, 1.0f);
                button.setState (juce::Button::buttonNormal);

                const auto x = image.getWidth() / 2;
                const auto body = [&] (int row)
                {
                    return buttonBody (skin.surface, skin.surface, skin.accent, on, s.highlighted, s.down,
                                       amounts, image.getHeight(), row);
                };
                // A translucent body over the shadow rounds twice.
                const auto tolerance = on ? 2 : 1;
                expectProbes ({
                    { "body, upper", image.getPixelAt (x, 12), body (12), tolerance },
                    { "body, lower", image.getPixelAt (x, 38), body (38), tolerance },
                });

                if (!on)
                {
                    // The sheen, a white line 0.9 thick one unit below the body's top, fainter when
                    // pressed: it covers a quarter of row 2 normally, 0.9 of it when pressed.
                    const auto sheen =
                        juce::Colours::white.withAlpha (s.down ? 0.05f * 0.9f : amounts.sheenAlpha * 0.25f);
                    expectProbes ({ { "sheen", image.getPixelAt (x, 2), body (2).overlaidWith (sheen), 2 } });

                    // Moved 0.7 down when pressed: the border then leaves the top row to the card.
                    if (s.down)
                        EXPECT_EQ (image.getPixelAt (x, 0), skin.surface);
                    else
                        EXPECT_GT (channelDistance (image.getPixelAt (x, 0), skin.surface), 2);
                }
                else
                {
                    // The accent border, 1.5 thick, covers all of row 1 and a quarter of row 0
                    // only when moved down.
                    if (s.down)
                    {
                        EXPECT_EQ (image.getPixelAt (x, 1), skin.accent);
                        expectProbes ({ { "border in row 0", image.getPixelAt (x, 0),
                                          skin.surface.overlaidWith (skin.accent.withAlpha (0.25f)), 2 } });
                    }
                    else
                        EXPECT_GT (channelDistance (image.getPixelAt (x, 1), skin.accent), 2);
                }
            }
        }
    }
}
