/*
 * Draws the editor's text buttons, pop-up menus, tooltips and rotary knobs from one of two fixed
 * colour sets. coloursFor hands out a static palette, and each drawing routine looks it up by a
 * skin flag each time it paints. setLightSkin writes both the instance flag and the static shared
 * flag, and copies a few palette entries into the toolkit's colour table. It paints nothing
 * itself, so a switch shows only after the next repaint. Surfaces and texts follow the shared
 * flag, while knob colours and button shading strengths follow the instance flag. Sizes are in
 * pixels, except button labels, which scale with buttonTextScale.
 */
#include "editor/MireDoublerLookAndFeel.h"

#include "editor/InterFonts.h"

#include <algorithm>
#include <cmath>

// Starts dark; every constructor and setLightSkin call overwrites it, so the last one to run wins.
bool MireDoublerLookAndFeel::sharedLightSkin = false;

// Both palettes are function-local statics, built once on first call, so the returned reference
// stays valid for the rest of the program.
const MireDoublerLookAndFeel::SkinColours& MireDoublerLookAndFeel::coloursFor (bool light) noexcept
{
    static const SkinColours lightColours{ juce::Colour (0xffdfe4e7), juce::Colour (0xffeef2f4),
                                           juce::Colour (0xffd7dee3), juce::Colour (0xffe8edef),
                                           juce::Colour (0xff87949d), juce::Colour (0xff9eabb4),
                                           juce::Colour (0xff172029), juce::Colour (0xff35434d),
                                           juce::Colour (0xff2793ff), juce::Colour (0xff48d26b) };
    static const SkinColours darkColours{ juce::Colour (0xff11171d), juce::Colour (0xff171d24),
                                          juce::Colour (0xff131920), juce::Colour (0xff10161d),
                                          juce::Colour (0xff303a45), juce::Colour (0xff33404d),
                                          juce::Colour (0xffedf2f7), juce::Colour (0xff9ca8b7),
                                          juce::Colour (0xff2793ff), juce::Colour (0xff48d26b) };
    return light ? lightColours : darkColours;
}

MireDoublerLookAndFeel::MireDoublerLookAndFeel()
{
    setLightSkin (false);
}

MireDoublerLookAndFeel::~MireDoublerLookAndFeel() = default;

void MireDoublerLookAndFeel::setLightSkin (bool light)
{
    lightSkin = light;
    sharedLightSkin = light;

    // For the toolkit's own drawing and findColour(); the routines below pick their colours
    // from the skin flags directly.
    const auto& skin = coloursFor (light);
    setColour (juce::Slider::rotarySliderFillColourId, skin.accent);
    setColour (juce::Slider::rotarySliderOutlineColourId, skin.outline);
    setColour (juce::TextButton::buttonColourId, skin.surface);
    setColour (juce::TextButton::textColourOffId, skin.textSecondary);
}

//==============================================================================
void MireDoublerLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                   const juce::Colour&, bool shouldDrawButtonAsHighlighted,
                                                   bool shouldDrawButtonAsDown)
{
    // The palette follows the module-wide flag, but the strengths of alpha, brightening and shadow
    // below follow this instance's flag.
    const auto& skin = coloursFor (sharedLightSkin);
    const auto light = lightSkin;

    const auto bounds = button.getLocalBounds().toFloat();
    // Insets 0.8 px on every side so the 1.5 px outline stays inside the component, e.g. 100 x 30
    // becomes 98.4 x 28.4 at (0.8, 0.8); the clamps keep a tiny button from getting a negative
    // size.
    auto r = juce::Rectangle<float> (bounds.getX() + 0.8f, bounds.getY() + 0.8f,
                                     std::max (bounds.getWidth() - 1.6f, 0.0f),
                                     std::max (bounds.getHeight() - 1.6f, 0.0f));
    // A pressed button sinks 0.7 px.
    if (shouldDrawButtonAsDown)
        r = r.translated (0.0f, 0.7f);

    const auto on = button.getToggleState();
    // A toggled-on button shows the accent at low alpha, so the panel behind shows through.
    auto base = on ? skin.accent.withAlpha (light ? 0.2f : 0.16f) : skin.surface;

    if (shouldDrawButtonAsHighlighted)
        base = base.brighter (light ? 0.035f : 0.07f);

    // The shadow is the face shifted 1.5 px down and drawn first, so only its lower edge shows
    // below the face.
    g.setColour (juce::Colours::black.withAlpha (light ? 0.12f : 0.23f));
    g.fillRoundedRectangle (r.translated (0.0f, 1.5f), 8.0f);

    // A vertical gradient across the face, lighter at the top edge and darker at the bottom.
    g.setGradientFill (juce::ColourGradient (base.brighter (light ? 0.1f : 0.07f), r.getCentreX(), r.getY(),
                                             base.darker (light ? 0.08f : 0.13f), r.getCentreX(),
                                             r.getBottom(), false));
    g.fillRoundedRectangle (r, 8.0f);

    // A top highlight line, inset 6 px from each end, almost vanishes while pressed.
    g.setColour (juce::Colours::white.withAlpha (shouldDrawButtonAsDown ? 0.05f : (light ? 0.42f : 0.13f)));
    g.drawLine (r.getX() + 6.0f, r.getY() + 1.0f, r.getRight() - 6.0f, r.getY() + 1.0f, 0.9f);

    // On: a 1.5 px accent border; off: a 1 px border in a darker shade of the face.
    if (on)
    {
        g.setColour (skin.accent);
        g.drawRoundedRectangle (r, 8.0f, 1.5f);
    }
    else
    {
        g.setColour (base.darker (light ? 0.24f : 0.34f).withAlpha (0.9f));
        g.drawRoundedRectangle (r, 8.0f, 1.0f);
    }
}

juce::Font MireDoublerLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Sixty percent of the height, capped at 16: a 20 px button gives 12, a 30 px one 16 instead
    // of 18. drawButtonText below sets its own font and does not use this one.
    return interFont (std::min (0.6f * (float) buttonHeight, 16.0f));
}

void MireDoublerLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto& skin = coloursFor (sharedLightSkin);
    // Buttons tagged with a true "themeSelector" property always draw their text in the accent
    // colour, whatever their toggle state.
    const auto themeSelector = (bool) button.getProperties().getWithDefault ("themeSelector", false);

    if (themeSelector)
        g.setColour (skin.accent);
    else
        g.setColour (button.getToggleState() ? skin.textPrimary : skin.textSecondary);

    // 14 design units: at the smallest editor size "WET ONLY" still fits its button.
    g.setFont (interFont (14.0f * buttonTextScale, true));
    // Text too wide for the button is cut short with an ellipsis.
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
void MireDoublerLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto& skin = coloursFor (sharedLightSkin);
    // The half-pixel inset puts the 1 px outline on pixel centres inside the menu's bounds.
    const auto r = juce::Rectangle<float> (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);

    g.setColour (skin.well);
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (skin.outline);
    g.drawRoundedRectangle (r, 8.0f, 1.0f);
}

void MireDoublerLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                bool isSeparator, bool isActive, bool isHighlighted,
                                                bool isTicked, bool hasSubMenu, const juce::String& text,
                                                const juce::String& shortcutKeyText, const juce::Drawable*,
                                                const juce::Colour* textColour)
{
    const auto& skin = coloursFor (sharedLightSkin);

    if (isSeparator)
    {
        // A 1 px line centred in the row, 10 px short of each side: a 200 px row gives a 180 px
        // line starting at x + 10.
        const auto w = std::max (area.getWidth() - 20, 0);
        g.setColour (skin.divider);
        g.fillRect (area.getX() + area.getWidth() / 2 - w / 2, area.getY() + area.getHeight() / 2, w, 1);
        return;
    }

    // The item's working area sits 4 px in from the sides and 2 px from top and bottom; the
    // highlight fills it.
    const auto r = juce::Rectangle<int> (area.getX() + 4, area.getY() + 2, std::max (area.getWidth() - 8, 0),
                                         std::max (area.getHeight() - 4, 0));

    // Disabled items never highlight.
    if (isHighlighted && isActive)
    {
        g.setColour (skin.accent.withAlpha (0.14f));
        g.fillRoundedRectangle (r.toFloat(), 6.0f);
    }

    // A colour passed by the caller wins; otherwise disabled items draw in the secondary text
    // colour at 45 % alpha.
    if (textColour != nullptr)
        g.setColour (*textColour);
    else
        g.setColour (isActive ? skin.textPrimary : skin.textSecondary.withAlpha (0.45f));

    g.setFont (interFont (13.0f, true));
    // The label starts 28 px into the item, leaving room for the tick dot.
    g.drawText (
        text, juce::Rectangle<int> (r.getX() + 28, r.getY(), std::max (r.getWidth() - 28, 0), r.getHeight()),
        juce::Justification::centredLeft, true);

    if (isTicked)
    {
        // A dot on the item's vertical centre.
        g.setColour (skin.accent);
        // For a 24 px row, r is 20 px high, so the dot's top is at area.y + 9 and its centre at
        // area.y + 12, the row's middle.
        g.fillEllipse ((float) (area.getX() + 13), (float) (area.getY() - 1 + r.getHeight() / 2), 6.0f, 6.0f);
    }

    // The shortcut is right-aligned in the same row as the label, 8 px in from the item's edges.
    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour (skin.textSecondary);
        g.setFont (interFont (11.0f));
        g.drawText (
            shortcutKeyText,
            juce::Rectangle<int> (r.getX() + 8, r.getY(), std::max (r.getWidth() - 16, 0), r.getHeight()),
            juce::Justification::centredRight, true);
    }

    if (hasSubMenu)
    {
        // A right-pointing triangle 6 px wide and 10 px tall, its centre 10 px in from the item's
        // right edge.
        const auto ax = (float) (r.getRight() - 10);
        const auto ay = (float) (r.getY() + r.getHeight() / 2);

        juce::Path arrow;
        arrow.addTriangle (ax - 3.0f, ay - 5.0f, ax - 3.0f, ay + 5.0f, ax + 3.0f, ay);
        g.setColour (skin.textSecondary);
        g.fillPath (arrow);
    }
}

juce::Font MireDoublerLookAndFeel::getPopupMenuFont()
{
    // The same font drawPopupMenuItem uses for item labels.
    return interFont (13.0f, true);
}

//==============================================================================
namespace
{
// Shared by getTooltipBounds and drawTooltip, so the width measured for a tip matches the text
// drawn in it.
constexpr float tooltipFontHeight = 13.0f;
constexpr int tooltipPaddingX = 10;
constexpr int tooltipHeight = 24;
} // namespace

juce::Rectangle<int> MireDoublerLookAndFeel::getTooltipBounds (const juce::String& tipText,
                                                               juce::Point<int> screenPos,
                                                               juce::Rectangle<int> parentArea)
{
    const auto textWidth = juce::GlyphArrangement::getStringWidth (interFont (tooltipFontHeight), tipText);
    // Text width rounded up plus 10 px padding each side: a width of 83.2 gives 84 + 20 = 104.
    const auto w = (int) std::ceil (textWidth) + 2 * tooltipPaddingX;
    const auto h = tooltipHeight;

    // Beside the mouse pointer, on the side of the window that has room.
    return juce::Rectangle<int> (
               screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
               screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6, w, h)
        .constrainedWithin (parentArea);
}

void MireDoublerLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto& skin = coloursFor (sharedLightSkin);

    // Fills the whole tip, then draws a 1 px outline on its edges; the text is centred between the
    // horizontal paddings.
    g.fillAll (skin.well);
    g.setColour (skin.outline);
    g.drawRect (0, 0, width, height, 1);

    g.setColour (skin.textPrimary);
    g.setFont (interFont (tooltipFontHeight));
    g.drawText (text, juce::Rectangle<int> (0, 0, width, height).reduced (tooltipPaddingX, 0),
                juce::Justification::centred, true);
}

//==============================================================================
void MireDoublerLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                               float sliderPosProportional, float rotaryStartAngle,
                                               float rotaryEndAngle, juce::Slider& slider)
{
    const auto light = lightSkin;

    // The knob scales with the smaller side, kept at least 1 so every derived size stays positive.
    const auto s = std::max ((float) std::min (width, height), 1.0f);
    const auto cx = (float) x + (float) width * 0.5f;
    const auto cy = (float) y + (float) height * 0.5f;
    // Body radius, track radius and stroke thickness as fractions of s: with s = 128 they come to
    // 43, 53 and 7; thickness never drops below 2 px.
    const auto k = s * 0.3359375f;
    const auto rt = s * 0.4140625f;
    const auto t = std::max (s * 0.0546875f, 2.0f);
    // The pointer angle, interpolated linearly from the slider's proportional position.
    const auto a = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    // fillCircle takes any centre; outlineCircle and strokeArc always centre on the knob.
    const auto fillCircle = [&g] (float centreX, float centreY, float radius)
    { g.fillEllipse (centreX - radius, centreY - radius, radius * 2.0f, radius * 2.0f); };

    const auto outlineCircle = [&g, cx, cy] (float radius, float thickness)
    { g.drawEllipse (cx - radius, cy - radius, radius * 2.0f, radius * 2.0f, thickness); };

    const auto strokeArc = [&g, cx, cy] (float radius, float from, float to, float thickness)
    {
        juce::Path arc;
        // JUCE measures arc angles clockwise from 12 o'clock, the same convention the pointer's
        // sin/cos below follows.
        arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
        g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
    };

    // Glow and shadow.
    const juce::Colour glow (0xff169bff);
    // Two faint glow discs, then a shadow disc of the body's radius offset 2.5 % of s downward.
    g.setColour (glow.withAlpha (0.045f));
    fillCircle (cx, cy, s * 0.375f);
    g.setColour (glow.withAlpha (0.035f));
    fillCircle (cx, cy, s * 0.375f * 0.74f);
    g.setColour (juce::Colours::black.withAlpha (light ? 0.15f : 0.3f));
    fillCircle (cx, cy + s * 0.025f, k);

    // Track.
    const juce::ColourGradient trackGradient (juce::Colour (light ? 0xff8d99a4 : 0xff1d2732), cx - rt,
                                              cy - rt, juce::Colour (light ? 0xffc8d0d6 : 0xff344251),
                                              cx + rt, cy + rt, false);
    g.setGradientFill (trackGradient);
    strokeArc (rt, rotaryStartAngle, rotaryEndAngle, t);

    // Value arc: from the angle of 0 on a range around 0, else from the start.
    auto arcFrom = rotaryStartAngle;
    auto arcTo = a;
    const auto minimum = slider.getMinimum();
    const auto maximum = slider.getMaximum();

    // On a range spanning 0 the arc runs between the zero angle and the value, on whichever side
    // the value lies: for -12 to 12 over -2.4 to 2.4 rad, zeroAngle is 0, and a value at a = 1.2
    // draws from 0 to 1.2, one at a = -0.6 from -0.6 to 0.
    if (minimum < 0.0 && maximum > 0.0)
    {
        const auto zeroAngle = rotaryStartAngle + (float) ((0.0 - minimum) / (maximum - minimum)) *
                                                      (rotaryEndAngle - rotaryStartAngle);
        arcFrom = std::min (a, zeroAngle);
        arcTo = std::max (a, zeroAngle);
    }

    // No arc is drawn when the value sits at its start angle or at zero.
    if (arcTo - arcFrom > 0.0001f)
    {
        const juce::Colour arcColour (0xff1fa7ff);
        // Two wider translucent strokes under the main arc make its glow.
        g.setColour (arcColour.withAlpha (0.12f));
        strokeArc (rt, arcFrom, arcTo, t * 1.95f);
        g.setColour (arcColour.withAlpha (0.2f));
        strokeArc (rt, arcFrom, arcTo, t * 1.45f);

        juce::ColourGradient valueGradient (juce::Colour (0xff1d7dff), cx - rt, cy - rt,
                                            juce::Colour (0xff38c8ff), cx + rt, cy + rt, false);
        // An extra colour stop at 38 % along the gradient.
        valueGradient.addColour (0.38, arcColour);
        g.setGradientFill (valueGradient);
        strokeArc (rt, arcFrom, arcTo, t);
    }

    // Foot arc in the gap of the track, 0.44 rad either side of straight down.
    g.setGradientFill (trackGradient);
    // The foot arc's thickness never drops below 1 px.
    strokeArc (s * 0.4375f, 2.7017698f, 3.5814157f, std::max (s * 0.0234375f, 1.0f));

    // Body, rim and rings.
    juce::ColourGradient bodyGradient (juce::Colour (light ? 0xfff8fafb : 0xff213344), cx - 0.34f * k,
                                       cy - 0.3f * k, juce::Colour (light ? 0xffbfc8cf : 0xff091018),
                                       cx + 0.92f * k, cy + 0.92f * k, true);
    bodyGradient.addColour (0.55, juce::Colour (light ? 0xffe1e6ea : 0xff101a24));
    g.setGradientFill (bodyGradient);
    fillCircle (cx, cy, k);

    g.setColour (juce::Colour (light ? 0xff8c98a2 : 0xff0d141a));
    // The rim and two inner rings, at k, 0.919 k and 0.849 k: about 43, 39.5 and 36.5 px for k =
    // 43, each with a minimum line width.
    outlineCircle (k, std::max (s * 0.009375f, 1.0f));

    g.setColour (light ? juce::Colour (0xffffffff).withAlpha (0.88f)
                       : juce::Colour (0xff0b1015).withAlpha (0.8f));
    outlineCircle (k * 0.9186047f, std::max (s * 0.004375f, 0.75f));

    g.setColour (light ? juce::Colour (0xff9da8b1).withAlpha (0.82f)
                       : juce::Colour (0xff2c3c4c).withAlpha (0.6f));
    outlineCircle (k * 0.8488372f, std::max (s * 0.0034375f, 0.65f));

    // Pointer.
    const auto inner = k * 0.3255814f;
    const auto outer = k * 0.627907f;
    const auto sinA = std::sin (a);
    const auto cosA = std::cos (a);
    g.setColour (juce::Colour (0xff2bb6ff));
    g.drawLine (cx + inner * sinA, cy - inner * cosA, cx + outer * sinA, cy - outer * cosA,
                std::max (s * 0.01953125f, 1.5f));
}
