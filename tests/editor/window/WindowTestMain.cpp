#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace
{
// Without a window manager, Xvfb answers some harmless requests (a missing atom, a window that
// was just destroyed) with errors, and Xlib's default handler would end the process.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

// Real windows under an X server (Xvfb in CTest): the test thread is the message thread, and
// also serves the run loop that the hosted plug-ins' editors are driven by.
int main (int argc, char** argv)
{
    XInitThreads();
    XSetErrorHandler (ignoreXError);

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
