#include "editor/InterFonts.h"

#include <gtest/gtest.h>

TEST (InterFonts, TypefacesAreCreatedOnceAndShared)
{
    const auto regular = interRegularTypeface();
    const auto bold = interBoldTypeface();
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    EXPECT_EQ (regular.get(), interRegularTypeface().get());
    EXPECT_EQ (bold.get(), interBoldTypeface().get());
    EXPECT_NE (regular.get(), bold.get());

    EXPECT_EQ (regular->getName(), "Inter");
    EXPECT_EQ (regular->getStyle(), "Regular");
    EXPECT_EQ (bold->getName(), "Inter");
    EXPECT_EQ (bold->getStyle(), "Bold");
}

TEST (InterFonts, FontOptionsDifferOnlyInTheTypefaceByWeight)
{
    const auto regular = interFont (15.0f);
    const auto alsoRegular = interFont (15.0f, false);
    const auto bold = interFont (15.0f, true);

    EXPECT_EQ (regular, alsoRegular);
    EXPECT_EQ (regular.getTypeface().get(), interRegularTypeface().get());
    EXPECT_EQ (bold.getTypeface().get(), interBoldTypeface().get());
    EXPECT_EQ (bold.getName(), regular.getName());
    EXPECT_EQ (bold.getStyle(), "Bold");
    EXPECT_EQ (bold.getHeight(), regular.getHeight());
    EXPECT_EQ (bold.getFallbackEnabled(), regular.getFallbackEnabled());

    EXPECT_FLOAT_EQ (regular.getHeight(), 15.0f);
    EXPECT_LT (regular.getPointHeight(), 0.0f) << "point height unset";
    EXPECT_FLOAT_EQ (regular.getHorizontalScale(), 1.0f);
    EXPECT_FLOAT_EQ (regular.getKerningFactor(), 0.0f);
    EXPECT_TRUE (regular.getFallbackEnabled());

    // Text laid out with the embedded font has Inter's metrics, whatever the system offers.
    const juce::Font font (bold);
    EXPECT_GT (juce::GlyphArrangement::getStringWidth (font, "CORVANE"), 50.0f);
    EXPECT_EQ (font.getTypefacePtr().get(), interBoldTypeface().get());
}
