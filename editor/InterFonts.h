#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    The two Inter typefaces compiled into the module, and the one place where drawing code gets a
    font. The typefaces are created on first use, shared by every editor of the module and released
    at module unload; nothing depends on the fonts installed on the user's machine.

    Thread: message thread (painting and look-and-feel callbacks).
*/

/** The shared Inter Regular typeface (a new reference to the same object on every call). */
juce::Typeface::Ptr interRegularTypeface();

/** The shared Inter Bold typeface (a new reference to the same object on every call). */
juce::Typeface::Ptr interBoldTypeface();

/** Font options for Inter Bold or Regular at the given height in component units. */
juce::FontOptions interFont (float height, bool bold = false);
