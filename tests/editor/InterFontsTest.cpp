/*
 * Tests for the Inter typeface helpers. They check that each weight's typeface is made once and
 * returned again on each call. They check that interFont options for the two weights differ only
 * in typeface and style. They also check that laid-out character widths equal the advances stored
 * in the embedded TrueType files. FontFileMetrics reads those advances straight from the file's
 * big-endian tables: it finds tables through the table directory, maps characters to glyphs
 * through the cmap, and reads widths from hmtx.
 */
#include "editor/InterFonts.h"

#include <gtest/gtest.h>

#include <cstring>

TEST (InterFonts, TypefacesAreCreatedOnceAndShared)
{
    const auto regular = interRegularTypeface();
    const auto bold = interBoldTypeface();
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    // Pointer equality across calls shows that each typeface is cached, not rebuilt.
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

    // Leaving out the weight argument gives the regular weight.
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

    // A Font built from the options keeps the same cached typeface object.
    const juce::Font font (bold);
    EXPECT_EQ (font.getTypefacePtr().get(), interBoldTypeface().get());
}

//==============================================================================
namespace
{
/**
    The horizontal metrics of a TrueType font file, read from its own tables: units per em, the
    ascent and descent that its line height is made of, and each character's advance width.
*/
class FontFileMetrics
{
public:
    // Reads the whole file into memory, and every reader below indexes into these bytes.
    explicit FontFileMetrics (const juce::File& file) { file.loadFileAsData (data); }

    bool isValid() const
    {
        // find returns 0 for a missing table; a real table cannot start at offset 0, because the
        // table directory is there.
        return find ("head") != 0 && find ("hhea") != 0 && find ("hmtx") != 0 && find ("cmap") != 0;
    }

    int unitsPerEm() const { return u16 (find ("head") + 18); }

    /** Ascent plus descent in font units: the typographic ones when the font asks for them. */
    int lineHeight() const
    {
        const auto os2 = find ("OS/2");
        constexpr int useTypoMetrics = 1 << 7;

        // Bit 7 of fsSelection (OS/2 offset 62) asks for the typographic ascender at 68 and
        // descender at 70. The descender is negative, so subtracting it adds the two heights.
        if (os2 != 0 && (u16 (os2 + 62) & useTypoMetrics) != 0)
            return s16 (os2 + 68) - s16 (os2 + 70);

        const auto hhea = find ("hhea");
        // The hhea ascender at offset 4 and descender at 6, used when OS/2 is missing or does not
        // set the bit.
        return s16 (hhea + 4) - s16 (hhea + 6);
    }

    int advanceOf (juce::juce_wchar character) const
    {
        const auto glyph = glyphOf (character);
        const auto numberOfHMetrics = u16 (find ("hhea") + 34);
        // Each hmtx record is 4 bytes with the advance first. Glyphs past numberOfHMetrics share
        // the last record's advance, hence the min.
        return u16 (find ("hmtx") + 4 * std::min (glyph, numberOfHMetrics - 1));
    }

private:
    size_t find (const char* tag) const
    {
        // numTables is at offset 4. The 16-byte directory records start at 12, each holding a tag,
        // a checksum, an offset at +8 and a length.
        const auto numTables = u16 (4);
        for (int i = 0; i < numTables; ++i)
            if (std::memcmp (bytes() + 12 + 16 * i, tag, 4) == 0)
                return u32 ((size_t) (12 + 16 * i + 8));
        return 0;
    }

    /** The glyph of a character through the format 4 subtable of the Unicode BMP cmap. */
    int glyphOf (juce::juce_wchar character) const
    {
        const auto cmap = find ("cmap");

        for (int i = 0; i < u16 (cmap + 2); ++i)
        {
            const auto record = cmap + 4 + 8 * (size_t) i;
            const auto table = cmap + u32 (record + 4);

            // Only platform 3, encoding 1 (Unicode BMP) records whose subtable is format 4 are
            // used.
            if (u16 (record) != 3 || u16 (record + 2) != 1 || u16 (table) != 4)
                continue;

            // segCountX2 sits at +6, so it is halved. The endCode array starts at +14, and a
            // 2-byte pad separates it from startCode.
            const auto segments = (size_t) u16 (table + 6) / 2;
            const auto ends = table + 14;
            const auto starts = ends + 2 * segments + 2;
            const auto deltas = starts + 2 * segments;
            const auto offsets = deltas + 2 * segments;

            for (size_t k = 0; k < segments; ++k)
            {
                if ((int) character > u16 (ends + 2 * k) || (int) character < u16 (starts + 2 * k))
                    continue;

                const auto offset = u16 (offsets + 2 * k);
                // An idRangeOffset of 0 maps the character straight to the glyph before the delta.
                // Otherwise the offset counts from its own position in the array, to an entry
                // indexed by the character's distance from the segment start.
                const auto glyph = offset == 0 ? (int) character
                                               : u16 (offsets + 2 * k + offset +
                                                      2 * (size_t) ((int) character - u16 (starts + 2 * k)));
                // The delta is added modulo 65536, as the & 0xffff does.
                return (glyph + s16 (deltas + 2 * k)) & 0xffff;
            }
        }

        // Glyph 0, the missing glyph, when no segment holds the character.
        return 0;
    }

    const uint8_t* bytes() const { return static_cast<const uint8_t*> (data.getData()); }
    int u16 (size_t at) const { return (bytes()[at] << 8) | bytes()[at + 1]; }
    int s16 (size_t at) const { return (int16_t) u16 (at); }
    size_t u32 (size_t at) const { return ((size_t) u16 (at) << 16) | (size_t) u16 (at + 2); }

    juce::MemoryBlock data;
};
} // namespace

// Each character is as wide as the embedded font file says, at the height asked for: another
// font, or the other weight, has other advances.
TEST (InterFonts, CharacterWidthsAreTheFontFilesOwnAdvances)
{
    // A path to the resources directory, compiled in as a macro.
    const juce::File resources (CORVANE_RESOURCES_DIR);

    for (const auto bold : { false, true })
    {
        const FontFileMetrics file (resources.getChildFile (bold ? "InterBold.ttf" : "InterRegular.ttf"));
        ASSERT_TRUE (file.isValid());
        // Both Inter files are checked against 2048 units per em before any widths are compared.
        ASSERT_EQ (file.unitsPerEm(), 2048);

        for (const auto height : { 9.2f, 14.0f, 34.0f })
        {
            const juce::Font font (interFont (height, bold));

            // Iterating a juce::String yields juce_wchar characters, including the space.
            for (const auto character : juce::String ("ACDEILMORTVW%0147 /+"))
            {
                // A Font's height covers ascent plus descent, so one font unit is height /
                // lineHeight pixels. For example, an advance of 1000 units with a line height of
                // 2500, at height 14, gives 5.6 pixels.
                const auto expected = (float) file.advanceOf (character) * height / (float) file.lineHeight();
                EXPECT_NEAR (
                    juce::GlyphArrangement::getStringWidth (font, juce::String::charToString (character)),
                    expected, 0.01f)
                    << (bold ? "bold" : "regular") << " '" << juce::String::charToString (character)
                    << "' at " << height;
            }
        }
    }
}
