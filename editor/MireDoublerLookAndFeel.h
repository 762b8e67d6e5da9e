#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The editor's look-and-feel: the dark and light skins and the drawing of the text buttons,
    rotary knobs and pop-up menus. Everything not overridden here draws as LookAndFeel_V4 does.

    Two skin flags are read: this look-and-feel's own `lightSkin` (knobs, button transparencies)
    and the module-wide `sharedLightSkin` (button surfaces and texts, menus, tooltips, the editor's
    painting).
    They differ only while several editors are open and one of them has switched skin.

    Thread: message thread.
*/
class MireDoublerLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    /** The colour roles of one skin. */
    struct SkinColours
    {
        juce::Colour background, panel, surface, well, outline, divider, textPrimary, textSecondary, accent,
            statusGreen;
    };

    /** The light (true) or dark (false) skin's colours. */
    static const SkinColours& coloursFor (bool light) noexcept;

    /** The skin most recently applied by any look-and-feel or editor of this module. */
    static bool sharedLightSkin;

    /** Starts in the dark skin, which also turns `sharedLightSkin` dark. */
    MireDoublerLookAndFeel();
    ~MireDoublerLookAndFeel() override;

    /** Switches this look-and-feel and the module-wide flag to a skin; repaints nothing. */
    void setLightSkin (bool light);

    bool isLightSkin() const noexcept { return lightSkin; }

    /** The editor's scale from its design space into its window. Button texts are 14 design units
        high, so they grow and shrink with their buttons; 1 draws them at 14 pixels. */
    void setButtonTextScale (float scale) noexcept { buttonTextScale = scale; }

    float getButtonTextScale() const noexcept { return buttonTextScale; }

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator,
                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

private:
    bool lightSkin = false;
    float buttonTextScale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MireDoublerLookAndFeel)
};
