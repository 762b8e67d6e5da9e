#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdlib>

namespace editor_test
{
/** The skin colours as the design gives them, written out here rather than taken from the code. */
struct Skin
{
    juce::Colour background, panel, surface, well, outline, divider, textPrimary, textSecondary, accent,
        statusGreen;
};

inline Skin skinTable (bool light)
{
    if (light)
        return { juce::Colour (0xffdfe4e7), juce::Colour (0xffeef2f4), juce::Colour (0xffd7dee3),
                 juce::Colour (0xffe8edef), juce::Colour (0xff87949d), juce::Colour (0xff9eabb4),
                 juce::Colour (0xff172029), juce::Colour (0xff35434d), juce::Colour (0xff2793ff),
                 juce::Colour (0xff48d26b) };

    return { juce::Colour (0xff11171d), juce::Colour (0xff171d24), juce::Colour (0xff131920),
             juce::Colour (0xff10161d), juce::Colour (0xff303a45), juce::Colour (0xff33404d),
             juce::Colour (0xffedf2f7), juce::Colour (0xff9ca8b7), juce::Colour (0xff2793ff),
             juce::Colour (0xff48d26b) };
}

/** The largest difference of one colour channel (alpha included) between two colours. */
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
}

/**
    The pixel of an area that differs most from a fill colour. On text drawn over a flat fill this is
    a pixel that the glyphs cover completely, so it has exactly the text's colour.
*/
inline juce::Colour extremePixel (const juce::Image& image, juce::Rectangle<int> area, juce::Colour fill)
{
    juce::Colour found = fill;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (channelDistance (image.getPixelAt (x, y), fill) > channelDistance (found, fill))
                found = image.getPixelAt (x, y);

    return found;
}

/** A colour as "0xaarrggbb", for failure messages. */
inline std::string hex (juce::Colour c)
{
    return "0x" + c.toString().toStdString();
}
} // namespace editor_test
