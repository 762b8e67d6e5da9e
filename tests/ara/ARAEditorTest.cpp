// The editor of an instance bound to ARA: the host sizes it freely, it follows the host's window
// and its status pill names the binding.

#include "ARAPluginTestSupport.h"

#include "editor/InterFonts.h"
#include "editor/MireDoublerAudioProcessorEditor.h"
#include "editor/MireDoublerLookAndFeel.h"

using namespace ara_test;

namespace
{
// Checks the editor of a processor bound to ARA through a simulated document host: with no size
// constraints or resizable corner, every host size is kept, the parent window is resized to follow
// the editor, and the status pill shows "ARA" in the status green. The fixture binds the processor
// in the editor-view and playback-renderer roles before an editor is built. Tests call the
// editor's timerCallback by hand in place of a running timer. paintEditor renders the whole
// editor, paintPill redraws only the pill over the dark background, and differingPixels counts the
// mismatches between the two inside a rectangle, so zero means the pill is identical.
struct BoundEditorFixture : public ::testing::Test
{
    // ASSERT_TRUE in a void helper returns only from bind, so a failed bind lets the calling test
    // go on; the host knows all roles but assigns only the editor view and the playback renderer.
    void bind()
    {
        ASSERT_TRUE (document.host.bind (processor, allRoles, editorViewRole | playbackRendererRole));
    }

    // TearDown runs before the members are destroyed, so the editor goes while its processor and
    // the document still exist.
    void TearDown() override { editor.reset(); }

    CorvaneDocument document;
    MireDoublerAudioProcessor processor;
    std::unique_ptr<MireDoublerAudioProcessorEditor> editor;
};

// The image starts fully transparent, so any pixel the editor leaves unpainted compares as
// transparent.
juce::Image paintEditor (juce::Component& editor)
{
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g (image);
    editor.paintEntireComponent (g, false);
    return image;
}

/** The status pill as the editor's skin draws it, with a text and a dot colour, over the background. */
juce::Image paintPill (int width, int height, const juce::String& text, juce::Colour dot)
{
    const auto& colours = MireDoublerLookAndFeel::coloursFor (false);
    // The pill rectangle is 868 to 976 wide and 23 to 55 high; the tests compare a region 2 px
    // larger on each side (866, 21, 112, 36) so the outline and its antialiasing are covered too.
    const juce::Rectangle<float> r (868, 23, 108, 32);
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (colours.background);
    g.setColour (colours.surface);
    g.fillRoundedRectangle (r, 16.0f);
    g.setColour (colours.outline);
    g.drawRoundedRectangle (r, 16.0f, 1.0f);
    g.setColour (dot);
    // The 6 px dot spans x 879 to 885 and y 36 to 42, so its centre is (882, 39), the pixel the
    // tests sample for the dot's colour.
    g.fillEllipse (r.getX() + 11.0f, r.getY() + 13.0f, 6.0f, 6.0f);
    g.setColour (colours.textPrimary);
    g.setFont (interFont (12.5f, true));
    g.drawText (text, juce::Rectangle<float> (r.getX() + 24.0f, r.getY(), 76.0f, r.getHeight()),
                juce::Justification::centredLeft, true);
    return image;
}

// The area is half-open, since getRight and getBottom are exclusive; both images must cover it.
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int differing = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return differing;
}
} // namespace

TEST_F (BoundEditorFixture, BoundBeforeOpeningGetsTheARALayoutAtOnceAndNeverLimits)
{
    bind();
    editor = std::make_unique<MireDoublerAudioProcessorEditor> (processor);

    // The constructor's own timer call has set the layout up.
    EXPECT_EQ (editor->getConstrainer(), nullptr);
    // A null corner and a null constrainer together mean the host alone decides the size.
    EXPECT_EQ (editor->resizableCorner, nullptr);
    EXPECT_TRUE (editor->isResizable());

    // Forty further ticks show that no later tick brings the limits back.
    for (int call = 0; call < 40; ++call)
        editor->timerCallback();

    EXPECT_EQ (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->resizableCorner, nullptr);

    // Any size the host gives is kept, beyond the limits an unbound editor has.
    for (const auto size : { juce::Point<int> (500, 300), juce::Point<int> (2000, 700) })
    {
        // 500 is below the unbound minimum width of 750 and 2000 is far above the usual maximum; a
        // tick after each resize must not undo it.
        editor->setSize (size.x, size.y);
        editor->timerCallback();
        EXPECT_EQ (editor->getWidth(), size.x);
        EXPECT_EQ (editor->getHeight(), size.y);
    }
}

TEST_F (BoundEditorFixture, ResizableEditorLosesItsLimitsAndCornerAtTheFirstTickAfterBinding)
{
    editor = std::make_unique<MireDoublerAudioProcessorEditor> (processor);

    // Counting from 2 makes these ticks 2 to 20, with the constructor's own call counted as the
    // first.
    for (int call = 2; call <= 20; ++call)
        editor->timerCallback();

    ASSERT_NE (editor->resizableCorner, nullptr);
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 750);

    // One tick after binding is enough to drop both the limits and the corner.
    bind();
    editor->timerCallback();
    EXPECT_EQ (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->resizableCorner, nullptr);
    EXPECT_TRUE (editor->isResizable());

    // 600 is below the 750 minimum that held while unbound.
    editor->setSize (600, 200);
    EXPECT_EQ (editor->getWidth(), 600);
}

TEST_F (BoundEditorFixture, HostWindowFollowsTheEditorsSizeOnlyWhileBound)
{
    juce::Component hostWindow;
    hostWindow.setSize (1000, 600);
    editor = std::make_unique<MireDoublerAudioProcessorEditor> (processor);
    hostWindow.addAndMakeVisible (*editor);

    editor->setSize (800, 480);
    // Unbound, resizing the editor leaves the parent at its own 1000 width.
    EXPECT_EQ (hostWindow.getWidth(), 1000) << "unbound";

    bind();
    // Once bound, the editor's resize is passed up to its parent.
    editor->setSize (900, 540);
    EXPECT_EQ (hostWindow.getWidth(), 900);
    EXPECT_EQ (hostWindow.getHeight(), 540);
    // Detaches the fixture-owned editor before the local window goes out of scope.
    hostWindow.removeChildComponent (editor.get());
}

TEST_F (BoundEditorFixture, StatusPillShowsARAInTheStatusGreen)
{
    const auto& dark = MireDoublerLookAndFeel::coloursFor (false);
    const juce::Rectangle<int> pill (866, 21, 112, 36);
    // Preparing gives the processor the latency that the unbound pill displays.
    document.host.prepare (processor, 44100.0, 512, 2, false);
    editor = std::make_unique<MireDoublerAudioProcessorEditor> (processor);

    // Not bound: the latency in the accent colour.
    const auto unbound = paintEditor (*editor);
    EXPECT_EQ (unbound.getPixelAt (882, 39), dark.accent);
    EXPECT_EQ (differingPixels (unbound,
                                paintPill (1000, 600,
                                           MireDoublerAudioProcessorEditor::latencyText (
                                               processor.getLatencySamples(), 44100.0),
                                           dark.accent),
                                pill),
               0);

    // The processor must be unprepared before it can be bound, and the editor is rebuilt so that
    // it starts out bound.
    document.host.release (processor);
    editor.reset();
    bind();
    document.host.prepare (processor, 44100.0, 512, 2, false);
    editor = std::make_unique<MireDoublerAudioProcessorEditor> (processor);

    const auto bound = paintEditor (*editor);
    EXPECT_EQ (bound.getPixelAt (882, 39), dark.statusGreen);
    EXPECT_EQ (differingPixels (bound, paintPill (1000, 600, "ARA", dark.statusGreen), pill), 0);
    document.host.release (processor);
}
