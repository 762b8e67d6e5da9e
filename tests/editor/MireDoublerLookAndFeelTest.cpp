/*
 * Checks two drawing rules of the editor's look-and-feel by rendering into off-screen images and
 * reading single pixels back. The first rule is where the knob's value arc starts on a range that
 * crosses zero. The second is which colour a text button's label takes from its themeSelector
 * property and toggle state. Each test makes its own look-and-feel and component and draws through
 * the public drawing call straight into a transparent image. It then compares the sampled colours
 * with fixed expectations or with the dark colour set.
 */
#include "editor/MireDoublerLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

TEST (LookAndFeelRendering, KnobArcStartsAtZeroOnABipolarRange)
{
    // Pixels on the track at the top centre and a quarter turn either side, for a knob that
    // spans -100..100 as the timing knob does.
    MireDoublerLookAndFeel lookAndFeel;
    juce::Slider knob;
    // A range symmetric about zero puts value 0 at proportion 0.5, so the arc is expected to start
    // at the middle of the sweep rather than at its left end.
    knob.setRange (-100.0, 100.0, 1.0);

    const auto arcPixels = [&] (double value)
    {
        knob.setValue (value, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 160, 160, true);
        juce::Graphics g (image);
        // The sweep runs from 1.25π to 2.75π, and its middle, (1.25π + 2.75π) / 2 = 2π, points
        // straight up, which is where value 0 lands.
        const auto start = juce::MathConstants<float>::pi * 1.25f;
        const auto end = juce::MathConstants<float>::pi * 2.75f;
        lookAndFeel.drawRotarySlider (g, 0, 0, 160, 160, (float) knob.valueToProportionOfLength (value),
                                      start, end, knob);

        // On the track radius, 0.35 rad left of the top and right of it.
        const auto radius = 160.0f * 0.4140625f;
        const auto at = [&] (float angle)
        {
            // Angles are measured clockwise from the top: sin gives the x offset, and cos gives
            // the y offset, subtracted because image y grows downward.
            return image.getPixelAt (juce::roundToInt (80.0f + radius * std::sin (angle)),
                                     juce::roundToInt (80.0f - radius * std::cos (angle)));
        };
        const auto isValueBlue = [] (juce::Colour c) { return c.getBlue() > 200 && c.getRed() < 90; };
        return std::make_pair (isValueBlue (at (-0.35f)), isValueBlue (at (0.35f)));
    };

    // At 0 neither sample is blue. At -60 only the left one is and at 60 only the right one, so
    // the arc grows from the top toward the value on either side.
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

        // Starts fully transparent, so the first pixel with any alpha replaces it. Forcing alpha
        // to 255 afterwards makes the comparison depend on red, green and blue only.
        juce::Colour strongest;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 120; ++x)
                if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                    strongest = image.getPixelAt (x, y);
        return strongest.withAlpha ((juce::uint8) 255);
    };

    // A theme-selector button keeps the accent whether on or off. Other buttons use primary text
    // when on and secondary text when off.
    EXPECT_EQ (textColour (true, false), dark.accent);
    EXPECT_EQ (textColour (true, true), dark.accent);
    EXPECT_EQ (textColour (false, true), dark.textPrimary);
    EXPECT_EQ (textColour (false, false), dark.textSecondary);
}
