/*
 * Turns the two font resources compiled into the module into typefaces, each made once on its
 * first request and kept in a function-local static, and builds font options from them, falling
 * back to the default font when a typeface could not be made.
 */
#include "editor/InterFonts.h"

#include "CorvaneFonts.h"

namespace
{
juce::Typeface::Ptr createTypeface (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}
} // namespace

juce::Typeface::Ptr interRegularTypeface()
{
    // Function-local static: created on the first call only, so a null result from the platform is
    // kept and never retried.
    static const juce::Typeface::Ptr typeface =
        createTypeface (CorvaneFonts::InterRegular_ttf, CorvaneFonts::InterRegular_ttfSize);
    return typeface;
}

juce::Typeface::Ptr interBoldTypeface()
{
    static const juce::Typeface::Ptr typeface =
        createTypeface (CorvaneFonts::InterBold_ttf, CorvaneFonts::InterBold_ttfSize);
    return typeface;
}

juce::FontOptions interFont (float height, bool bold)
{
    auto typeface = bold ? interBoldTypeface() : interRegularTypeface();

    // The data is part of the module, so this only guards against a platform that refuses it.
    if (typeface == nullptr)
        return juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain);

    return juce::FontOptions (typeface).withHeight (height);
}
