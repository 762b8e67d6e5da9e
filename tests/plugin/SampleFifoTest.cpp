/*
 * Tests for SampleFifo, a multichannel queue of float frames. The tests cover its capacity limit,
 * partial reads, channel mapping on write and read, wraparound, discard clamping and the minimum
 * channel count. Each test builds its own fifo and fills it with write or writeSilence. It then
 * reads, discards or resets, and checks both the returned frame counts and the sample values.
 */
#include "plugin/SampleFifo.h"

#include <gtest/gtest.h>

namespace
{
// Large capacity used to check the limit at full size; the tests expect one slot fewer than this
// to be usable.
constexpr int systemCapacity = 0x40000;

// Fills sample i of channel c with i + channelStep·c, so every position and channel is distinct;
// with the default step, channel 1 sample 3 holds 1003.
juce::AudioBuffer<float> ramp (int channels, int samples, float channelStep = 1000.0f)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (float) i + channelStep * (float) c);

    return buffer;
}
} // namespace

TEST (SampleFifo, HoldsCapacityMinusOneFrames)
{
    SampleFifo fifo (1, systemCapacity);
    EXPECT_EQ (fifo.getFreeSpace(), systemCapacity - 1);
    // Asking for more than the room writes only what fits and returns that count, here capacity −
    // 1.
    EXPECT_EQ (fifo.writeSilence (systemCapacity + 10), systemCapacity - 1);
    EXPECT_EQ (fifo.getFreeSpace(), 0);

    const auto block = ramp (1, 16);
    // With no free space, write accepts nothing and returns 0.
    EXPECT_EQ (fifo.write (block, 0, 16, 1), 0);

    fifo.reset();
    EXPECT_EQ (fifo.getNumReady(), 0);
    EXPECT_EQ (fifo.getFreeSpace(), systemCapacity - 1);
}

TEST (SampleFifo, ShortReadLeavesTheRestOfTheBuffer)
{
    SampleFifo fifo (2, 256);
    const auto input = ramp (2, 60);
    ASSERT_EQ (fifo.write (input, 0, 60, 0), 60);

    juce::AudioBuffer<float> output (2, 100);
    output.clear();
    // The tail is marked with −1 so the test can see that read leaves frames it cannot fill
    // untouched.
    for (int c = 0; c < 2; ++c)
        for (int i = 60; i < 100; ++i)
            output.setSample (c, i, -1.0f);

    // 100 frames are requested but only 60 are ready, so read returns 60.
    EXPECT_EQ (fifo.read (output, 0, 100), 60);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 60; ++i)
            EXPECT_EQ (output.getSample (c, i), input.getSample (c, i));
        for (int i = 60; i < 100; ++i)
            EXPECT_EQ (output.getSample (c, i), -1.0f);
    }
}

TEST (SampleFifo, ChannelMapping)
{
    // Mono source into two channels, read back into three buffer channels.
    SampleFifo fifo (2, 64);
    const auto stereo = ramp (2, 8);
    // The last argument 1 takes only channel 0 of the source and copies it into both fifo
    // channels.
    ASSERT_EQ (fifo.write (stereo, 0, 8, 1), 8);

    juce::AudioBuffer<float> three (3, 8);
    // The buffer's third channel has no fifo channel of its own; the expectation below needs it to
    // repeat the last fifo channel.
    ASSERT_EQ (fifo.read (three, 0, 8), 8);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (three.getSample (c, i), (float) i) << "channel " << c;

    // numInputChannels 0 uses every channel of the buffer; the extra FIFO channel repeats the last.
    ASSERT_EQ (fifo.write (stereo, 0, 8, 0), 8);
    ASSERT_EQ (fifo.read (three, 0, 8), 8);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (three.getSample (0, i), (float) i);
        EXPECT_EQ (three.getSample (1, i), (float) i + 1000.0f);
        EXPECT_EQ (three.getSample (2, i), (float) i + 1000.0f);
    }
}

TEST (SampleFifo, WrapsAroundTheEndOfItsStorage)
{
    SampleFifo fifo (1, 16);
    juce::AudioBuffer<float> scratch (1, 16);
    // Writing and discarding 10 frames moves both positions to 10, so the 12-frame write below
    // runs past the end of the storage and continues at its start.
    ASSERT_EQ (fifo.writeSilence (10), 10);
    ASSERT_EQ (fifo.discard (10), 10);

    const auto input = ramp (1, 12);
    ASSERT_EQ (fifo.write (input, 0, 12, 1), 12);
    ASSERT_EQ (fifo.read (scratch, 0, 12), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (scratch.getSample (0, i), (float) i);
}

TEST (SampleFifo, Discard)
{
    struct Case
    {
        int ready, request, expected;
    };

    // Zero and negative requests discard nothing; a request of 25 against 10 ready is clamped to
    // 10.
    for (const auto& c : { Case{ 10, 0, 0 }, Case{ 10, -5, 0 }, Case{ 10, 4, 4 }, Case{ 10, 25, 10 } })
    {
        SampleFifo fifo (1, 64);
        fifo.writeSilence (c.ready);
        EXPECT_EQ (fifo.discard (c.request), c.expected) << "request " << c.request;
        EXPECT_EQ (fifo.getNumReady(), c.ready - c.expected);
    }
}

TEST (SampleFifo, AtLeastOneChannel)
{
    // Zero channels is raised to one.
    SampleFifo fifo (0, 8);
    EXPECT_EQ (fifo.getNumChannels(), 1);
}
