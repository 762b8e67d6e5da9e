#include "tests/editor/SkinTable.h"
#include "tests/editor/window/WindowTestSupport.h"

#include "plugin/ParameterIDs.h"

using editor_test::channelDistance;
using editor_test::extremePixel;
using editor_test::hex;
using editor_test::skinTable;
using window_test::EditorInWindow;
using window_test::findMenuWindow;
using window_test::moveMouseTo;
using window_test::pressKey;
using window_test::pump;
using window_test::pumpUntil;

namespace
{
/** A far corner of the virtual screen, away from every window of the tests. */
const juce::Point<int> mouseOutOfTheWay{ 1270, 1010 };

void savePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

/** A second editor of another plug-in instance, which turns the module's shared skin dark. */
struct SecondEditor
{
    MireDoublerAudioProcessor processor;
    MireDoublerAudioProcessorEditor editor{ processor };
    editor_test::Controls controls{ editor };
};
} // namespace

//==============================================================================
// The variation menu as the editor opens it, drawn by the toolkit's pop-up menu with the editor's
// look-and-feel: its colours follow the module's shared skin, also where the editor's own differs.
TEST_F (EditorInWindow, VariationMenuDrawsInTheSharedSkin)
{
    struct Case
    {
        const char* name;
        bool ownLight, sharedLight, wide;
        int downPresses; // to highlight VAR 1
    };
    const Case cases[] = {
        { "dark", false, false, false, 2 },
        { "light, WIDE on", true, true, true, 1 },
        { "own light, shared dark", true, false, false, 2 },
        { "own dark, shared light", false, true, true, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        moveMouseTo (mouseOutOfTheWay);
        setPlain (ParameterIDs::wide, c.wide ? 1.0f : 0.0f);
        openInWindow();
        // DEFAULT set by the host while WIDE is on: ticked, and disabled.
        setPlain (ParameterIDs::variation, 0.0f);

        if (c.ownLight)
            editor_test::click (controls->skin());

        std::unique_ptr<SecondEditor> second;

        if (c.ownLight != c.sharedLight)
        {
            second = std::make_unique<SecondEditor>();

            if (c.sharedLight)
                editor_test::click (second->controls.skin());
        }

        ASSERT_EQ (MireDoublerLookAndFeel::sharedLightSkin, c.sharedLight);

        auto* menu = openMenu();
        ASSERT_NE (menu, nullptr);
        pressKey (*menu, juce::KeyPress::downKey, c.downPresses);
        pump (50);

        const auto image = menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f);
        const auto skin = skinTable (c.sharedLight);

        // DEFAULT, the separator and VAR 1 to VAR 6, top to bottom.
        std::vector<juce::Rectangle<int>> items;
        for (auto* item : menu->getChildren())
            items.push_back (item->getBounds());
        ASSERT_EQ (items.size(), 8u);

        const auto& defaultItem = items[0];
        const auto& separator = items[1];
        const auto& var1 = items[2];
        const auto& var3 = items[4];
        const auto& var6 = items[7];
        const auto textArea = [] (juce::Rectangle<int> item)
        {
            return juce::Rectangle<int> (item.getX() + 32, item.getY() + 2, item.getWidth() - 36,
                                         item.getHeight() - 4);
        };

        struct Probe
        {
            const char* what;
            juce::Colour actual, expected;
            int tolerance;
        };
        const Probe probes[] = {
            { "background", image.getPixelAt (var6.getX() + 6, var6.getCentreY()), skin.well, 0 },
            { "border", image.getPixelAt (0, image.getHeight() / 2), skin.outline, 0 },
            { "separator",
              image.getPixelAt (separator.getCentreX(), separator.getY() + separator.getHeight() / 2),
              skin.divider, 0 },
            { "tick", image.getPixelAt (defaultItem.getX() + 15, defaultItem.getY() + 7), skin.accent, 0 },
            { "highlight", image.getPixelAt (var1.getX() + 8, var1.getCentreY()),
              skin.well.overlaidWith (skin.accent.withAlpha (0.14f)), 1 },
            { "item text", extremePixel (image, textArea (var3), skin.well), skin.textPrimary, 0 },
            { "DEFAULT text", extremePixel (image, textArea (defaultItem), skin.well),
              c.wide ? skin.well.overlaidWith (skin.textSecondary.withAlpha (0.45f)) : skin.textPrimary,
              c.wide ? 1 : 0 },
        };

        for (const auto& p : probes)
            EXPECT_LE (channelDistance (p.actual, p.expected), p.tolerance)
                << p.what << ": " << hex (p.actual) << ", expected " << hex (p.expected);

        if (::testing::Test::HasFailure())
            savePng (image, "variation-menu-actual");

        juce::PopupMenu::dismissAllActiveMenus();
        pumpUntil ([] { return findMenuWindow() == nullptr; });
        second.reset();
        editor.reset();
    }
}

//==============================================================================
// A plug-in's host supplies no tooltip window, so the editor brings its own: hovering one of the
// three buttons with a tooltip shows it inside the editor, in the shared skin.
TEST_F (EditorInWindow, HoveringAButtonShowsItsTooltip)
{
    moveMouseTo (mouseOutOfTheWay);
    openInWindow();

    auto& lookAndFeel = editor->getLookAndFeel();
    const auto widthOf = [&lookAndFeel] (const juce::String& text) {
        return lookAndFeel.getTooltipBounds (text, {}, { 0, 0, 4000, 4000 }).getWidth();
    };

    struct Case
    {
        juce::TextButton* button;
        juce::String text;
    };
    const Case cases[] = {
        { &controls->wide(), "Add DEFAULT and the selected VAR as panned side performances." },
        { &controls->variation(), "Choose an independent performance variation." },
        { &controls->skin(), "Switch between dark and light UI skins." },
    };
    // The tips are told apart by their widths.
    ASSERT_NE (widthOf (cases[0].text), widthOf (cases[1].text));
    ASSERT_NE (widthOf (cases[1].text), widthOf (cases[2].text));

    const auto findTooltip = [this]() -> juce::Component*
    {
        for (auto* child : editor->getChildren())
            if (dynamic_cast<juce::TooltipWindow*> (child) != nullptr && child->isVisible())
                return child;
        return nullptr;
    };

    for (const auto light : { false, true })
    {
        if (light)
            editor_test::click (controls->skin());

        const auto skin = skinTable (light);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.text + (light ? " (light)" : " (dark)"));
            ASSERT_EQ (c.button->getTooltip(), c.text);

            // Off the buttons first, so that the tip appears after the usual delay.
            moveMouseTo (editor->localPointToGlobal (juce::Point<int> (500, 580)));
            ASSERT_TRUE (pumpUntil ([&] { return findTooltip() == nullptr; }));

            moveMouseTo (c.button->getScreenBounds().getCentre());
            auto* tip = pumpUntil ([&] { return findTooltip() != nullptr; }) ? findTooltip() : nullptr;
            ASSERT_NE (tip, nullptr) << "no tooltip after hovering";

            EXPECT_FALSE (tip->isOnDesktop()) << "drawn inside the editor's window";
            EXPECT_EQ (tip->getWidth(), widthOf (c.text));
            EXPECT_TRUE (editor->getLocalBounds().contains (tip->getBounds()));

            const auto image = tip->createComponentSnapshot (tip->getLocalBounds(), true, 1.0f);
            EXPECT_EQ (image.getPixelAt (0, image.getHeight() / 2), skin.outline);
            EXPECT_EQ (image.getPixelAt (3, image.getHeight() / 2), skin.well);
            // The thin regular text covers few pixels completely: its strongest pixel is at least
            // four fifths of the way from the fill to the text colour, and of that mix.
            const auto text = extremePixel (image, image.getBounds().reduced (2), skin.well);
            const auto amount = (float) (text.getRed() - skin.well.getRed()) /
                                (float) (skin.textPrimary.getRed() - skin.well.getRed());
            EXPECT_GT (amount, 0.8f) << hex (text);
            EXPECT_LE (channelDistance (text, skin.well.interpolatedWith (skin.textPrimary, amount)), 2)
                << hex (text);
        }
    }

    moveMouseTo (mouseOutOfTheWay);
}
