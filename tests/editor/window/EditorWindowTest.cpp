/*
 * Drives the editor in real windows with a running message loop. The first tests use the
 * EditorInWindow fixture to open the variation menu and navigate it with keys. They check what
 * reaches the variation parameter when an item is chosen, when the menu is dismissed, and when the
 * editor closes under it. The middle tests load built VST3 bundles through JUCE's hosting and show
 * each editor in a HostWindow while a ScopedHome redirects HOME, then read back the lines that
 * opening and closing append to the view log. The last test captures the hosted window with the
 * external xdotool and import commands in both skins and checks key pixels of the images.
 */
#include "tests/editor/window/WindowTestSupport.h"

#include "plugin/ParameterIDs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <unistd.h>

using window_test::EditorInWindow;
using window_test::findMenuWindow;
using window_test::pressKey;
using window_test::pump;
using window_test::pumpUntil;

TEST_F (EditorInWindow, MenuItemChosenWithTheKeyboardSetsTheVariation)
{
    struct Case
    {
        // Whether WIDE is switched on for this case.
        bool wide;
        // Down presses needed to highlight VAR 4 from a freshly opened menu.
        int downPresses;
    };
    // Keyboard navigation skips the separator and disabled items: with WIDE on, DEFAULT is disabled.
    for (const auto& c : { Case{ false, 5 }, Case{ true, 4 } })
    {
        setPlain (ParameterIDs::wide, c.wide ? 1.0f : 0.0f);
        // Both starting values differ from 4, so reaching 4 proves the keyboard choice took
        // effect. With WIDE on, the start is a VAR because DEFAULT is disabled then.
        setPlain (ParameterIDs::variation, c.wide ? 2.0f : 0.0f);
        openInWindow();

        auto* menu = openMenu();
        ASSERT_NE (menu, nullptr) << "the variation button opens a menu";

        // Without WIDE, the five presses land on DEFAULT, VAR 1, VAR 2, VAR 3 and VAR 4. With
        // WIDE, DEFAULT is skipped, so four presses reach VAR 4.
        pressKey (*menu, juce::KeyPress::downKey, c.downPresses);
        pressKey (*menu, juce::KeyPress::returnKey);
        // The chosen value can take further message-loop turns to reach the parameter, so the loop
        // is pumped until it reads 4.
        EXPECT_TRUE (pumpUntil ([this] { return plain (ParameterIDs::variation) == 4.0f; }))
            << "VAR 4 chosen, WIDE " << c.wide;
        EXPECT_TRUE (pumpUntil ([] { return findMenuWindow() == nullptr; }));

        // The button's text follows the parameter through the editor's timer, called directly here
        // instead of waiting for it to fire.
        editor->timerCallback();
        EXPECT_EQ (controls->variation().getButtonText(), "VAR 4");
        // Each case needs a fresh editor; dropping this one lets the next openInWindow make a new
        // window.
        editor.reset();
    }
}

TEST_F (EditorInWindow, DismissedMenuChangesNothing)
{
    setPlain (ParameterIDs::variation, 3.0f);
    openInWindow();

    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    pressKey (*menu, juce::KeyPress::downKey, 2);
    pressKey (*menu, juce::KeyPress::escapeKey);

    EXPECT_TRUE (pumpUntil ([] { return findMenuWindow() == nullptr; }));
    // Extra loop time gives any late change a chance to land before the value is checked.
    pump (100);
    EXPECT_EQ (plain (ParameterIDs::variation), 3.0f);
}

TEST_F (EditorInWindow, ClosingTheEditorWithItsMenuOpenChangesNothing)
{
    setPlain (ParameterIDs::variation, 5.0f);
    openInWindow();

    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    pressKey (*menu, juce::KeyPress::downKey, 3);

    // Destroying the editor while its menu is open, with an item highlighted, must close the menu
    // without choosing that item.
    editor.reset();
    pump (200);

    EXPECT_EQ (findMenuWindow(), nullptr);
    EXPECT_EQ (plain (ParameterIDs::variation), 5.0f);

    // A new editor of the same processor opens and shows the variation as before.
    openInWindow();
    // The processor outlives the editor, so the new editor reads the unchanged variation back from
    // the same parameter.
    EXPECT_EQ (controls->variation().getButtonText(), "VAR 5");
}

//==============================================================================
namespace
{
// A built bundle to load: name labels it in test output, and bundle is the path given to the VST3
// format.
struct Module
{
    const char* name;
    const char* bundle;
};

// Both bundle paths come from build definitions.
const Module corvane{ "CORVANE", CORVANE_BUNDLE };
const Module corvaneNoAra{ "CORVANE (No ARA)", CORVANE_NO_ARA_BUNDLE };

// Found by gtest through argument lookup, so a parameterised test prints the module's name instead
// of raw bytes.
void PrintTo (const Module& module, std::ostream* os)
{
    *os << module.name;
}

/** A plug-in instance loaded from a built bundle through JUCE's VST3 hosting. */
std::unique_ptr<juce::AudioPluginInstance> loadBundle (const Module& module)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // Only the first plug-in type found in the bundle is used.
    format.findAllTypesForFile (types, module.bundle);

    if (types.isEmpty())
    {
        ADD_FAILURE() << "no plug-in in " << module.bundle;
        return nullptr;
    }

    juce::String error;
    // The 44100 Hz rate and 512-sample block match the prepareToPlay calls in the tests below. On
    // failure the error text is reported and null is returned for the caller's assertion.
    auto instance = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/**
    The plug-in's editor as a host shows it: the view that the hosting layer wraps, in a top-level
    window of its own. Showing the window attaches the VST3 view; closing deletes the editor, which
    removes the view.
*/
class HostWindow
{
public:
    // If the instance gives no editor, the window is never put on the desktop and isOpen reports
    // false.
    HostWindow (juce::AudioPluginInstance& instance, const juce::String& title)
    {
        editor.reset (instance.createEditorIfNeeded());

        if (editor == nullptr)
            return;

        window.setName (title);
        window.setOpaque (true);
        // Sized to the editor, so the window holds exactly the view and nothing else.
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.setTopLeftPosition (40, 40);
        window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible (true);
        // Gives the native window time to appear and the view time to attach before the caller
        // checks anything.
        pump (400);
    }

    ~HostWindow() { close(); }

    void close()
    {
        // The editor goes first, while the window is still on the desktop, so the view is removed
        // from a live parent.
        editor.reset();
        window.removeFromDesktop();
        pump (100);
    }

    // True only when an editor was made and its native window exists.
    bool isOpen() const { return editor != nullptr && window.isOnDesktop(); }
    juce::Component* getEditor() const { return editor.get(); }
    // Dereferences the editor, so it needs an open window.
    juce::Rectangle<int> getScreenBounds() const { return editor->getScreenBounds(); }

private:
    juce::Component window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** Points the user's home, and so the application-data folder of the log, at a fresh folder. */
class ScopedHome
{
public:
    // Same redirection of HOME as in the diagnostics test's fixture, as an object that lives for
    // one test body.
    ScopedHome()
    {
        if (const auto* home = std::getenv ("HOME"))
            previous = home;

        folder.getFile().createDirectory();
        ::setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedHome()
    {
        folder.getFile().deleteRecursively();

        if (previous)
            ::setenv ("HOME", previous->c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

    juce::File logFile() const
    {
        // The process id in the name makes both modules loaded into this process write to one
        // file.
        return folder.getFile().getChildFile (".config/Quellport/logs/proxy_" + juce::String (::getpid()) +
                                              ".log");
    }

    juce::File root() const { return folder.getFile(); }

private:
    juce::TemporaryFile folder;
    std::optional<std::string> previous;
};

// Splits strictly on CR LF. Text after the last CR LF counts as a failure and is dropped.
std::vector<std::string> logLines (const juce::File& file)
{
    std::vector<std::string> lines;
    const auto text = file.loadFileAsString().toStdString();
    EXPECT_TRUE (text.empty() || text.substr (text.size() - 2) == "\r\n");

    for (size_t start = 0; start < text.size();)
    {
        const auto end = text.find ("\r\n", start);
        EXPECT_NE (end, std::string::npos) << "line without CR LF";

        if (end == std::string::npos)
            break;

        lines.push_back (text.substr (start, end - start));
        start = end + 2;
    }
    return lines;
}

// The parent must be non-zero hex without a leading zero, so a line for a null parent does not
// match.
const std::regex attachLine (
    R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| IPLUGVIEW_DIAG attached parent=0x[1-9a-f][0-9a-f]*$)");
// Only removals that still had a component are accepted.
const std::regex
    removeLine (R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| IPLUGVIEW_DIAG removed hasComponent=1$)");

// Exists only so that each test below runs once per Module value.
class HostedEditor : public ::testing::TestWithParam<Module>
{
};
} // namespace

TEST_P (HostedEditor, OpeningAndClosingThreeTimesAppendsSixAlternatingLogLines)
{
    const ScopedHome home;
    auto instance = loadBundle (GetParam());
    ASSERT_NE (instance, nullptr);

    // Each pass builds a window and destroys it at the end of the loop body, giving one attach and
    // then one remove.
    for (int i = 0; i < 3; ++i)
    {
        HostWindow window (*instance, juce::String ("CORVANE log ") + juce::String (i));
        ASSERT_TRUE (window.isOpen());
        EXPECT_EQ (window.getEditor()->getWidth(), 1000);
        EXPECT_EQ (window.getEditor()->getHeight(), 600);
    }

    const auto lines = logLines (home.logFile());
    ASSERT_EQ (lines.size(), 6u) << home.logFile().loadFileAsString();

    // Even-numbered lines, counting from 0, are attaches and odd-numbered lines are removals:
    // open, close, three times over.
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE (std::regex_match (lines[i], i % 2 == 0 ? attachLine : removeLine)) << lines[i];
}

TEST_P (HostedEditor, AnUnwritableLogFolderChangesNothingElse)
{
    const ScopedHome home;
    const auto blocker = home.root().getChildFile (".config/Quellport");
    ASSERT_TRUE (blocker.getParentDirectory().createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    auto instance = loadBundle (GetParam());
    ASSERT_NE (instance, nullptr);

    // Two open and close rounds must still leave the editor at its normal width with no log
    // written.
    for (int i = 0; i < 2; ++i)
    {
        HostWindow window (*instance, "CORVANE without log");
        ASSERT_TRUE (window.isOpen());
        EXPECT_EQ (window.getEditor()->getWidth(), 1000);
    }

    EXPECT_TRUE (blocker.existsAsFile());
    EXPECT_FALSE (home.logFile().exists());
    // Neither the log file nor its folder appears, because the blocking file stays where the
    // folder would be.
    EXPECT_FALSE (home.root().getChildFile (".config/Quellport/logs").exists());

    // The instance still works normally after its editor has come and gone.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    // One block of silence with no MIDI goes through the full prepare, process and release cycle.
    instance->prepareToPlay (44100.0, 512);
    instance->processBlock (buffer, midi);
    instance->releaseResources();
}

// The lambda gives each instance a name of letters only, because the module names contain spaces
// and brackets that gtest does not allow in test names.
INSTANTIATE_TEST_SUITE_P (BothModules, HostedEditor, ::testing::Values (corvane, corvaneNoAra),
                          [] (const auto& paramInfo) {
                              return paramInfo.param.name == std::string ("CORVANE") ? "Corvane"
                                                                                     : "CorvaneNoAra";
                          });

TEST (HostedEditorLog, BothModulesInOneProcessAppendToTheSameFile)
{
    const ScopedHome home;
    auto first = loadBundle (corvane);
    auto second = loadBundle (corvaneNoAra);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    {
        // Both windows are open at once and are destroyed in reverse order at the end of the
        // block, so the log shows two attaches followed by two removes.
        HostWindow a (*first, "CORVANE first");
        HostWindow b (*second, "CORVANE second");
        ASSERT_TRUE (a.isOpen() && b.isOpen());
    }

    const auto lines = logLines (home.logFile());
    ASSERT_EQ (lines.size(), 4u);
    EXPECT_TRUE (std::regex_match (lines[0], attachLine));
    EXPECT_TRUE (std::regex_match (lines[1], attachLine));
    EXPECT_TRUE (std::regex_match (lines[2], removeLine));
    EXPECT_TRUE (std::regex_match (lines[3], removeLine));
}

//==============================================================================
namespace
{
/** Runs a command line to its end while the message loop goes on; returns its output. */
std::optional<juce::String> run (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (!process.start (command))
        return std::nullopt;

    juce::String output;
    // Output is read as it arrives, and the message loop is pumped between reads, so this
    // process's windows keep being drawn while the tool looks at them.
    while (process.isRunning())
    {
        output += process.readAllProcessOutput();
        pump (20);
    }
    output += process.readAllProcessOutput();
    // A non-zero exit code gives nullopt just like a failed start, so callers see only success or
    // nothing.
    return process.getExitCode() == 0 ? std::optional<juce::String> (output) : std::nullopt;
}

juce::Image loadPng (const juce::File& file)
{
    juce::FileInputStream stream (file);
    return stream.openedOk() ? juce::PNGImageFormat().decodeImage (stream) : juce::Image();
}

// Alpha is ignored, and red, green and blue may each differ by up to three levels by default.
bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance &&
           std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Counts strongly blue, low-red pixels, the same test the look-and-feel unit test uses for the
// value arc.
int countValueArcPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getBlue() > 200 && c.getRed() < 90)
                ++count;
    return count;
}
} // namespace

TEST (HostedEditorCapture, WindowOfTheBuiltModuleIsCapturedInBothSkins)
{
    const ScopedHome home;
    auto instance = loadBundle (corvane);
    ASSERT_NE (instance, nullptr);

    // Prepared as a host prepares a plug-in before its window is opened, so the status shows a latency.
    instance->prepareToPlay (44100.0, 512);

    // The process id in the title lets the window search find only this run's window.
    const auto title = "CORVANE capture " + juce::String (::getpid());
    HostWindow window (*instance, title);
    ASSERT_TRUE (window.isOpen());
    pump (1500); // past the editor's one-time set-up, so the window shows its final state

    const auto found = run ({ "xdotool", "search", "--onlyvisible", "--name", title });
    ASSERT_TRUE (found.has_value()) << "xdotool finds no visible window \"" << title << "\"";
    // The search can print several ids, one per line; only the first is used.
    const auto windowId = found->trim().upToFirstOccurrenceOf ("\n", false, false);

    const juce::File outputFolder (CORVANE_EDITOR_CAPTURE_DIR);
    outputFolder.createDirectory();

    // The window is drawn by the plug-in's own event handling, which runs while the message loop
    // is pumped: capture until the skin's background shows, for a few seconds at most.
    const auto capture = [&] (const juce::String& name, juce::Colour background)
    {
        const auto file = outputFolder.getChildFile (name);
        juce::Image image;

        // Up to 20 tries with 250 ms of pumping between them, about five seconds in all. The last
        // image is returned even if its background never matched, and the checks below then fail.
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            file.deleteFile();
            EXPECT_TRUE (run ({ "import", "-window", windowId, file.getFullPathName() }).has_value());
            image = loadPng (file);

            // Pixel (5, 5) is near the corner of the window, on the bare background.
            if (image.isValid() && near (image.getPixelAt (5, 5), background))
                break;

            pump (250);
        }
        return std::make_pair (file, image);
    };

    // The dark and light background colours, written out here rather than read from the plug-in.
    const juce::Colour darkBackground (0xff11171d), lightBackground (0xffdfe4e7);
    const auto [darkFile, dark] = capture ("editor-dark.png", darkBackground);

    // The skin button, in the design space at (60, 70, 64, 24), clicked as a user would.
    const auto skinButton = window.getScreenBounds().getTopLeft() + juce::Point<int> (92, 82);
    // The button's centre is (60 + 64 / 2, 70 + 24 / 2) = (92, 82) from the editor's top left.
    ASSERT_TRUE (run ({ "xdotool", "mousemove", juce::String (skinButton.x), juce::String (skinButton.y),
                        "click", "1" })
                     .has_value());
    const auto [lightFile, light] = capture ("editor-light.png", lightBackground);

    ASSERT_TRUE (dark.isValid());
    ASSERT_TRUE (light.isValid());
    // The capture covers exactly the window, so it must match the editor's 1000 by 600 size.
    EXPECT_EQ (dark.getBounds(), juce::Rectangle<int> (0, 0, 1000, 600));
    EXPECT_EQ (light.getBounds(), juce::Rectangle<int> (0, 0, 1000, 600));

    // Background, panel and the knobs' value arcs as the plug-in draws them in each skin.
    EXPECT_TRUE (near (dark.getPixelAt (5, 5), darkBackground)) << dark.getPixelAt (5, 5).toString();
    // Pixel (500, 120) lies on a panel, which has its own colour in each skin.
    EXPECT_TRUE (near (dark.getPixelAt (500, 120), juce::Colour (0xff171d24)));
    EXPECT_TRUE (near (light.getPixelAt (5, 5), lightBackground)) << light.getPixelAt (5, 5).toString();
    EXPECT_TRUE (near (light.getPixelAt (500, 120), juce::Colour (0xffeef2f4)));
    // More than 3000 blue pixels shows that the knobs were drawn with their value arcs in both
    // skins.
    EXPECT_GT (countValueArcPixels (dark), 3000);
    EXPECT_GT (countValueArcPixels (light), 3000);

    // The project's README shows these two captures.
    if (const auto* folder = std::getenv ("CORVANE_SCREENSHOT_DIR"))
    {
        // A relative folder in the variable is resolved against the working folder.
        const juce::File screenshots (juce::File::getCurrentWorkingDirectory().getChildFile (folder));
        screenshots.createDirectory();
        EXPECT_TRUE (darkFile.copyFileTo (screenshots.getChildFile ("editor-dark.png")));
        EXPECT_TRUE (lightFile.copyFileTo (screenshots.getChildFile ("editor-light.png")));
    }

    // The window closes before releaseResources, the reverse of preparing first and opening
    // afterwards.
    window.close();
    instance->releaseResources();
}
