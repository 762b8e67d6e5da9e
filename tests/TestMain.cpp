#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The test thread is JUCE's message thread, as the host's user-interface thread would be.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
