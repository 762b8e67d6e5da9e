#pragma once

#include <juce_core/juce_core.h>

/**
    The editor-view diagnostic log: one time-stamped line per attach or removal of the plug-in's
    VST3 view, appended to "Quellport/logs/proxy_<process id>.log" in the user's application-data
    folder. Every failure is ignored; the log never changes what the view does.

    Thread: the host's user-interface (message) thread.
*/
namespace ViewDiagnostics
{
/** The log file of this process. */
juce::File getLogFile();

/** Appends the local time, the given text and CR LF to the log file. */
void appendViewDiagnostic (const juce::String& text);
} // namespace ViewDiagnostics

namespace juce
{
/** Called by the VST3 wrapper at the very start of the view's attached(), before its own checks. */
void vst3ViewAboutToAttach (void* parentWindow, const char* platformType);

/** Called by the VST3 wrapper at the very start of the view's removed(). */
void vst3ViewAboutToBeRemoved (bool viewHoldsContent);
} // namespace juce
