/*
 * Tests the view log written by juce::vst3ViewAboutToAttach and juce::vst3ViewAboutToBeRemoved,
 * where each call should append one time-stamped line to a per-process file under the user's home.
 * A fixture points HOME at a fresh temporary folder for every test, so the file sits at a known
 * path and no real log is touched. HOME is restored afterwards. The helpers read the file back,
 * checking the CR LF endings and that each stamp lies between times taken before and after the
 * calls. The tests then check the event text, appending after earlier content, and that nothing is
 * written when the log folder cannot be made.
 */
#include "editor/ViewDiagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <unistd.h>

namespace
{
/** Points the user's home, and so the application-data folder, at a fresh temporary folder. */
class ViewLogFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* home = std::getenv ("HOME");
        // HOME may be unset. Remembering that as nullopt lets TearDown unset it again instead of
        // setting it to an empty string.
        previousHome = home != nullptr ? std::optional<std::string> (home) : std::nullopt;
        ASSERT_TRUE (tempHome.getFile().createDirectory());
        ::setenv ("HOME", tempHome.getFile().getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // The folder goes first, together with any log the hooks wrote inside it, and only then is
        // HOME put back.
        tempHome.getFile().deleteRecursively();

        if (previousHome)
            ::setenv ("HOME", previousHome->c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

    juce::File expectedLogFile() const
    {
        // The process id in the file name ties the expected path to this test process, and the
        // first test checks it against ViewDiagnostics::getLogFile.
        return tempHome.getFile().getChildFile (".config/Quellport/logs/proxy_" + juce::String (::getpid()) +
                                                ".log");
    }

    juce::StringArray logLines() const
    {
        juce::MemoryBlock bytes;
        expectedLogFile().loadFileAsData (bytes);
        const auto text = bytes.toString();
        // Empty text is accepted, for a file that was never written.
        EXPECT_TRUE (text.isEmpty() || text.endsWith ("\r\n")) << "every line ends with CR LF";

        juce::StringArray lines;
        // Splitting on LF alone leaves each token with its trailing CR, which the loop below
        // checks and then cuts off.
        lines.addTokens (text, "\n", {});
        lines.removeEmptyStrings();

        for (auto& line : lines)
        {
            EXPECT_TRUE (line.endsWithChar ('\r')) << line;
            line = line.upToLastOccurrenceOf ("\r", false, false);
        }
        return lines;
    }

    juce::TemporaryFile tempHome;
    std::optional<std::string> previousHome;
};

/** The event text after the time stamp, checking the time stamp on the way. */
std::string eventOf (const juce::String& line, juce::Time before, juce::Time after)
{
    // Group 1 is the seconds-precise stamp and group 2 everything from " | " on, which callers
    // compare whole.
    static const std::regex format (R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})( \| .*)$)");
    std::smatch match;
    const auto text = line.toStdString();

    if (!std::regex_match (text, match, format))
    {
        ADD_FAILURE() << "malformed line: " << text;
        // An empty result also fails the caller's comparison, so the line is reported there as
        // well.
        return {};
    }

    const auto stamp = match[1].str();
    // The stamp is fixed-width and runs from year to second, so string comparison orders it by
    // time. The bounds are formatted the same way, truncated to the second like the stamp.
    EXPECT_GE (stamp, before.formatted ("%Y-%m-%d %H:%M:%S").toStdString());
    EXPECT_LE (stamp, after.formatted ("%Y-%m-%d %H:%M:%S").toStdString());
    return match[2].str();
}
} // namespace

TEST_F (ViewLogFixture, AttachAndRemoveAppendTimeStampedLinesToTheProcessFile)
{
    const auto before = juce::Time::getCurrentTime();
    // The expected lines show the pointer in lowercase hex with 0x and no padding, and the
    // platform type string never appears in the line.
    juce::vst3ViewAboutToAttach (reinterpret_cast<void*> (std::uintptr_t{ 0x3a0000b }), "X11EmbedWindowID");
    juce::vst3ViewAboutToBeRemoved (true);
    juce::vst3ViewAboutToAttach (reinterpret_cast<void*> (std::uintptr_t{ 0x7f12ab34cd50 }), "HWND");
    juce::vst3ViewAboutToBeRemoved (false);
    // A null parent or a platform type the view rejects is logged all the same.
    juce::vst3ViewAboutToAttach (nullptr, "NSView");
    const auto after = juce::Time::getCurrentTime();

    EXPECT_EQ (ViewDiagnostics::getLogFile(), expectedLogFile());

    const auto lines = logLines();
    // Five calls give five lines, in call order.
    ASSERT_EQ (lines.size(), 5);
    EXPECT_EQ (eventOf (lines[0], before, after), " | IPLUGVIEW_DIAG attached parent=0x3a0000b");
    EXPECT_EQ (eventOf (lines[1], before, after), " | IPLUGVIEW_DIAG removed hasComponent=1");
    EXPECT_EQ (eventOf (lines[2], before, after), " | IPLUGVIEW_DIAG attached parent=0x7f12ab34cd50");
    EXPECT_EQ (eventOf (lines[3], before, after), " | IPLUGVIEW_DIAG removed hasComponent=0");
    EXPECT_EQ (eventOf (lines[4], before, after), " | IPLUGVIEW_DIAG attached parent=0x0");

    // Plain 8-bit text: no byte-order mark.
    juce::MemoryBlock bytes;
    expectedLogFile().loadFileAsData (bytes);
    ASSERT_GT (bytes.getSize(), 3u);
    // The first byte must be the first digit of the year; a byte-order mark would put a non-digit
    // there.
    EXPECT_TRUE (juce::CharacterFunctions::isDigit ((char) bytes[0]));
}

TEST_F (ViewLogFixture, AppendsToAnExistingFileAndNeverTruncatesIt)
{
    const auto logFile = expectedLogFile();
    ASSERT_TRUE (logFile.getParentDirectory().createDirectory());
    // An earlier line with its own CR LF must survive, and the new line follows it.
    ASSERT_TRUE (logFile.replaceWithText ("earlier line\r\n", false, false, nullptr));

    juce::vst3ViewAboutToBeRemoved (true);

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "earlier line");
    EXPECT_TRUE (lines[1].endsWith (" | IPLUGVIEW_DIAG removed hasComponent=1"));
}

TEST_F (ViewLogFixture, AnUnwritableFolderIsIgnored)
{
    // A file where the "Quellport" folder belongs: the folder cannot be made, whoever runs this.
    const auto blocker = tempHome.getFile().getChildFile (".config/Quellport");
    ASSERT_TRUE (blocker.getParentDirectory().createDirectory());
    // A plain file at the folder's path makes creating the folder fail regardless of the user's
    // permissions.
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    juce::vst3ViewAboutToAttach (reinterpret_cast<void*> (std::uintptr_t{ 0x1234 }), "X11EmbedWindowID");
    juce::vst3ViewAboutToBeRemoved (true);

    // The hooks must neither fail the test nor replace or change the blocking file.
    EXPECT_TRUE (blocker.existsAsFile());
    EXPECT_EQ (blocker.loadFileAsString(), "not a folder");
    EXPECT_FALSE (expectedLogFile().exists());
}
