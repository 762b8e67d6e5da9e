#include "EditorTestSupport.h"

#include "editor/InterFonts.h"
#include "plugin/ParameterIDs.h"

using editor_test::EditorFixture;

namespace
{
struct DesignRect
{
    const char* control;
    juce::Rectangle<int> bounds;
};

// The controls' rectangles in the 1000 x 600 design space.
const DesignRect designRects[] = {
    { "ELECTRIC DI", { 52, 184, 151, 48 } },  { "UNI A", { 52, 244, 151, 48 } },
    { "UNI B", { 52, 304, 151, 48 } },        { "WET ONLY", { 52, 364, 72, 30 } },
    { "BYPASS", { 131, 364, 72, 30 } },       { "intensity", { 232, 190, 161, 198 } },
    { "timing", { 417, 190, 161, 198 } },     { "width", { 602, 190, 161, 198 } },
    { "wide_level", { 790, 190, 160, 198 } }, { "ON", { 790, 464, 58, 30 } },
    { "variation", { 855, 464, 95, 30 } },    { "skin", { 60, 70, 64, 24 } },
};

struct LayoutCase
{
    int width, height;
    const char* control;
    juce::Rectangle<int> expected;
};

std::vector<LayoutCase> layoutCases()
{
    std::vector<LayoutCase> cases = {
        // s = 0.75
        { 750, 450, "ELECTRIC DI", { 39, 138, 113, 36 } },
        { 750, 450, "BYPASS", { 98, 273, 54, 23 } },
        { 750, 450, "wide_level", { 593, 143, 120, 149 } },
        { 750, 450, "skin", { 45, 53, 48, 18 } },
        // s = 1.5: half-way values go up, and each value is rounded on its own.
        { 1500, 900, "timing", { 626, 285, 242, 297 } },
        { 1500, 900, "BYPASS", { 197, 546, 108, 45 } },
        { 1500, 900, "ON", { 1185, 696, 87, 45 } },
        // Smaller than the limits (before the resizable set-up).
        { 500, 300, "UNI A", { 26, 122, 76, 24 } },
        { 500, 300, "variation", { 428, 232, 48, 15 } },
    };

    for (const auto& design : designRects)
    {
        cases.push_back ({ 1000, 600, design.control, design.bounds });
        // Wider or taller than 5:3: the design space is centred.
        cases.push_back ({ 1200, 600, design.control, design.bounds.translated (100, 0) });
        cases.push_back ({ 1000, 700, design.control, design.bounds.translated (0, 50) });
    }

    return cases;
}

juce::Component& controlNamed (const editor_test::Controls& c, const juce::String& name)
{
    if (name == "intensity")
        return c.intensity();
    if (name == "timing")
        return c.timing();
    if (name == "width")
        return c.width();
    if (name == "wide_level")
        return c.wideLevel();
    if (name == "variation")
        return c.variation();
    if (name == "skin")
        return c.skin();
    return c.button (name);
}
} // namespace

TEST_F (EditorFixture, ControlsAreScaledIntoTheEditorAndCentred)
{
    openEditor();

    for (const auto& c : layoutCases())
    {
        editor->setSize (c.width, c.height);
        EXPECT_EQ (controlNamed (*controls, c.control).getBounds(), c.expected)
            << c.control << " at " << c.width << " x " << c.height;
    }
}

//==============================================================================
namespace
{
/** The columns of a button that its text darkens or lightens: the button drawn with and without it. */
juce::Range<int> textInkColumns (juce::TextButton& button)
{
    const auto withText = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
    const auto text = button.getButtonText();
    button.setButtonText ({});
    const auto withoutText = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
    button.setButtonText (text);

    juce::Range<int> columns;
    for (int x = 0; x < withText.getWidth(); ++x)
        for (int y = 0; y < withText.getHeight(); ++y)
            if (withText.getPixelAt (x, y) != withoutText.getPixelAt (x, y))
            {
                columns = columns.isEmpty() ? juce::Range<int> (x, x + 1) : columns.getUnionWith (x);
                columns = columns.getUnionWith (x + 1);
                break;
            }

    return columns;
}

/** The width of a text's ink in Inter Bold at a height. */
float inkWidth (const juce::String& text, float height)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (juce::Font (interFont (height, true)), text, 0.0f, 0.0f);
    juce::Path outlines;
    glyphs.createPath (outlines);
    return outlines.getBounds().getWidth();
}
} // namespace

// Button texts are 14 units of the design space: at the smallest size "WET ONLY" still fits its
// button, and at the largest the texts grow with their buttons.
TEST_F (EditorFixture, ButtonTextsScaleWithTheEditorAndFitTheirButtons)
{
    struct Size
    {
        int width, height;
        float scale;
    };
    const Size sizes[] = { { 750, 450, 0.75f }, { 1000, 600, 1.0f }, { 1500, 900, 1.5f } };

    openEditor();

    for (const auto& size : sizes)
    {
        editor->setSize (size.width, size.height);

        for (auto* button : controls->buttons)
        {
            const auto text = button->getButtonText();
            SCOPED_TRACE (text + " at " + juce::String (size.width) + " x " + juce::String (size.height));

            const auto ink = textInkColumns (*button);
            const auto expected = inkWidth (text, 14.0f * size.scale);

            // Whole (no ellipsis), at the scaled height, centred, inside the button.
            EXPECT_NEAR ((float) ink.getLength(), expected, 2.0f);
            EXPECT_NEAR ((float) (ink.getStart() + ink.getEnd()) * 0.5f, (float) button->getWidth() * 0.5f,
                         1.5f);
            EXPECT_GT (ink.getStart(), 0);
            EXPECT_LT (ink.getEnd(), button->getWidth());
        }
    }
}
