#pragma once

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace editor_test
{
/** Reference images kept in the repository. */
inline juce::File referenceFolder()
{
    return juce::File (CORVANE_EDITOR_REFERENCE_DIR);
}

inline bool updatingReferences()
{
    const auto* value = std::getenv ("CORVANE_UPDATE_EDITOR_REFERENCES");
    return value != nullptr && std::string (value) == "1";
}

inline juce::Image loadPng (const juce::File& file)
{
    juce::PNGImageFormat png;
    juce::FileInputStream stream (file);
    return stream.openedOk() ? png.decodeImage (stream) : juce::Image();
}

inline void savePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

/**
    Compares a rendering with a reference image kept in the repository, to catch any change of the
    editor's look: the software renderer draws the same pixels on every run, so a difference of
    more than two levels in any channel of any pixel fails (a colour moved by three levels does).
    The references are the code's own renderings and prove nothing about the colours being right:
    the exact skin colours are checked against the design's table elsewhere. On a mismatch the
    rendering is kept next to the test's working folder for inspection. With
    CORVANE_UPDATE_EDITOR_REFERENCES=1 the rendering becomes the new reference.
*/
inline void expectMatchesReference (const juce::Image& rendering, const juce::String& name)
{
    const auto referenceFile = referenceFolder().getChildFile (name + ".png");

    if (updatingReferences())
    {
        referenceFolder().createDirectory();
        savePng (rendering, referenceFile);
        return;
    }

    const auto reference = loadPng (referenceFile);
    ASSERT_TRUE (reference.isValid()) << "missing reference " << referenceFile.getFullPathName();
    ASSERT_EQ (reference.getWidth(), rendering.getWidth()) << name;
    ASSERT_EQ (reference.getHeight(), rendering.getHeight()) << name;

    constexpr int tolerance = 2;
    int differing = 0;
    int largest = 0;

    for (int y = 0; y < reference.getHeight(); ++y)
    {
        for (int x = 0; x < reference.getWidth(); ++x)
        {
            const auto a = reference.getPixelAt (x, y);
            const auto b = rendering.getPixelAt (x, y);
            const auto difference =
                std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                            std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
            differing += difference > tolerance ? 1 : 0;
            largest = std::max (largest, difference);
        }
    }

    constexpr int allowed = 0;
    EXPECT_LE (differing, allowed) << name << ": " << differing << " pixels differ, by up to " << largest
                                   << " levels";

    if (differing > allowed)
        savePng (rendering, juce::File::getCurrentWorkingDirectory().getChildFile (name + "-actual.png"));
}
} // namespace editor_test
