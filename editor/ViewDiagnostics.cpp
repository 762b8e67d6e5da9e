/*
 * Writes the plug-in view's diagnostic log and defines the two hooks the VST3 wrapper calls when
 * its view is attached or removed. Each hook formats one line and hands it to
 * appendViewDiagnostic, which recreates the folder if needed and appends.
 */
#include "editor/ViewDiagnostics.h"

#include <cinttypes>
#include <unistd.h>

namespace ViewDiagnostics
{
juce::File getLogFile()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Quellport")
                            .getChildFile ("logs");
    // The process id keeps concurrent host processes in separate files.
    return folder.getChildFile ("proxy_" + juce::String ((juce::int64)::getpid()) + ".log");
}

void appendViewDiagnostic (const juce::String& text)
{
    const auto file = getLogFile();
    (void) file.getParentDirectory().createDirectory();

    // The given text starts with " | " and separates itself from the time stamp; the null
    // line-ending argument writes the CR LF unchanged.
    const auto line = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S") + text + "\r\n";
    (void) file.appendText (line, false, false, nullptr);
}
} // namespace ViewDiagnostics

// Hooks called by the (patched) VST3 wrapper at the very start of the view's attached() and
// removed(), before its own handling.
namespace juce
{
void vst3ViewAboutToAttach (void* parentWindow, const char*)
{
    // The window handle is logged as a hex number through an integer cast.
    const auto handle = (std::uint64_t) reinterpret_cast<std::uintptr_t> (parentWindow);
    ViewDiagnostics::appendViewDiagnostic (" | IPLUGVIEW_DIAG attached parent=0x" +
                                           juce::String::toHexString ((juce::uint64) handle));
}

void vst3ViewAboutToBeRemoved (bool viewHoldsContent)
{
    ViewDiagnostics::appendViewDiagnostic (juce::String (" | IPLUGVIEW_DIAG removed hasComponent=") +
                                           (viewHoldsContent ? "1" : "0"));
}
} // namespace juce
