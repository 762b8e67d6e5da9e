/*
 * Checks DryDelayLine by feeding it small buffers of known samples and comparing every output
 * sample with the expected delayed copy. Buffers are built from nested vectors and read back into
 * them, so each expectation covers the whole buffer, extra channels included. The tests cover
 * delay across block boundaries, how input channels map onto the line's channels, recording
 * without write-back, what prepare and clear keep, clamping of settings, crossfaded delay changes
 * and the guarding of stored samples. Each line is prepared before its first process call.
 */
#include "engine/DryDelayLine.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

juce::AudioBuffer<float> makeBuffer (const Channels& channels)
{
    // The length comes from the first channel, so the list must hold at least one channel and no
    // channel may be longer than the first.
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels.front().size());

    for (size_t c = 0; c < channels.size(); ++c)
        for (size_t i = 0; i < channels[c].size(); ++i)
            buffer.setSample ((int) c, (int) i, channels[c][i]);

    return buffer;
}

Channels contents (const juce::AudioBuffer<float>& buffer)
{
    Channels result ((size_t) buffer.getNumChannels());

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        result[(size_t) c].assign (buffer.getReadPointer (c),
                                   buffer.getReadPointer (c) + buffer.getNumSamples());

    return result;
}
} // namespace

// With a delay of 3 the last three samples of a block wait in the line. The first block gives
// three zeros, then 1 and 2, and the next block starts with the held 3 and 4.
TEST (DryDelayLine, DelaysAcrossBlocks)
{
    DryDelayLine line;
    line.prepare (1, 3);

    auto first = makeBuffer ({ { 1, 2, 3, 4, 5 } });
    line.process (first, 1, true);
    EXPECT_EQ (contents (first), (Channels{ { 0, 0, 0, 1, 2 } }));

    auto second = makeBuffer ({ { 6, 7 } });
    line.process (second, 1, true);
    EXPECT_EQ (contents (second), (Channels{ { 3, 4 } }));
}

TEST (DryDelayLine, ChannelMapping)
{
    struct Case
    {
        const char* name;
        // lineChannels is what the line is prepared with, and inputs is the count passed to
        // process, which may differ from the buffer's channel count.
        int lineChannels, delay, inputs;
        Channels input, expected;
    };

    // In the first case channel 1's 9s are never read, because with one input the line's second
    // channel is fed from channel 0. In the last case 5 inputs on a 2-channel buffer act like 2,
    // each channel delayed on its own.
    const std::vector<Case> cases{
        { "mono input widened onto a stereo line",
          2,
          2,
          1,
          { { 1, 2, 3 }, { 9, 9, 9 } },
          { { 0, 0, 1 }, { 0, 0, 1 } } },
        { "stereo input keeps its channels", 2, 1, 2, { { 1, 2 }, { 5, 6 } }, { { 0, 1 }, { 0, 5 } } },
        { "no delay copies the last input channel", 2, 0, 1, { { 1, 2 }, { 7, 8 } }, { { 1, 2 }, { 1, 2 } } },
        { "no delay with all inputs changes nothing",
          2,
          0,
          2,
          { { 1, 2 }, { 7, 8 } },
          { { 1, 2 }, { 7, 8 } } },
        { "extra buffer channels keep their content",
          1,
          1,
          1,
          { { 1, 2 }, { 7, 8 } },
          { { 0, 1 }, { 7, 8 } } },
        { "inputs above the buffer's channels are clamped",
          2,
          1,
          5,
          { { 1, 2 }, { 3, 4 } },
          { { 0, 1 }, { 0, 3 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DryDelayLine line;
        line.prepare (c.lineChannels, c.delay);
        auto buffer = makeBuffer (c.input);
        line.process (buffer, c.inputs, true);
        EXPECT_EQ (contents (buffer), c.expected);
    }
}

TEST (DryDelayLine, RecordingWithoutWriteBackKeepsTheBufferAndFillsTheLine)
{
    DryDelayLine line;
    line.prepare (1, 2);

    auto recorded = makeBuffer ({ { 1, 2, 3 } });
    // False as the last argument leaves the buffer as it came but still stores it. The next block,
    // with delay 2, opens with the recorded 2 and 3.
    line.process (recorded, 1, false);
    EXPECT_EQ (contents (recorded), (Channels{ { 1, 2, 3 } }));

    auto next = makeBuffer ({ { 4, 5 } });
    line.process (next, 1, true);
    EXPECT_EQ (contents (next), (Channels{ { 2, 3 } }));
}

TEST (DryDelayLine, PreparationKeepsOrDiscardsTheSignal)
{
    DryDelayLine line;
    line.prepare (1, 2);
    auto warmUp = makeBuffer ({ { 1, 2 } });
    line.process (warmUp, 1, true);

    // Preparing again with the same channels and delay keeps what the line holds, so the warm-up's
    // 1 and 2 come out next.
    line.prepare (1, 2);
    auto same = makeBuffer ({ { 3, 4 } });
    line.process (same, 1, true);
    EXPECT_EQ (contents (same), (Channels{ { 1, 2 } }));

    // A new delay discards the stored signal: three zeros, then the new input.
    line.prepare (1, 3);
    auto changed = makeBuffer ({ { 5, 6, 7, 8 } });
    line.process (changed, 1, true);
    EXPECT_EQ (contents (changed), (Channels{ { 0, 0, 0, 5 } }));

    // clear empties the line in the same way but keeps the delay of 3.
    line.clear();
    auto cleared = makeBuffer ({ { 9, 10, 11, 12 } });
    line.process (cleared, 1, true);
    EXPECT_EQ (contents (cleared), (Channels{ { 0, 0, 0, 9 } }));
    EXPECT_EQ (line.getDelaySamples(), 3);
}

TEST (DryDelayLine, OutOfRangePreparationIsClamped)
{
    DryDelayLine line;
    // A channel count of 0 is raised to 1 and a negative delay to 0.
    line.prepare (0, -4);
    EXPECT_EQ (line.getNumChannels(), 1);
    EXPECT_EQ (line.getDelaySamples(), 0);
}

TEST (DryDelayLine, ADelayChangeKeepsTheStoredSignalAndCrossfades)
{
    // Room for 6 samples, delay 2; after 1 .. 8 the delay moves, and may move again later. Each
    // output sample of a change is the old tap's value blended toward the new tap's by
    // (k + 1) / crossfade.
    struct Change
    {
        int at, newDelay, crossfade; // at: before this sample of the inputs 9, 10, ...
    };

    struct Case
    {
        const char* name;
        std::vector<Change> changes;
        std::vector<float> expected; // for the inputs 9, 10, ...
    };

    // Worked case, longer over two samples: the first output blends the old tap (delay 2, input 7)
    // toward the new one (delay 5, input 4) by 1/2, giving 5.5. The second output is fully on the
    // new tap, 10 − 5 = 5. In the last case the second change starts from delay 4, input 12
    // blending 8 toward 12.
    const std::vector<Case> cases{
        { "longer, at once", { { 0, 5, 0 } }, { 4, 5, 6, 7 } },
        { "shorter, at once", { { 0, 1, 0 } }, { 8, 9, 10, 11 } },
        { "to no delay, at once", { { 0, 0, 0 } }, { 9, 10, 11, 12 } },
        { "beyond the room it was prepared with: held at the room", { { 0, 9, 0 } }, { 3, 4, 5, 6 } },
        { "longer, over two samples", { { 0, 5, 2 } }, { 7 + (4 - 7) * 0.5f, 5, 6, 7 } },
        { "shorter, over four samples",
          { { 0, 1, 4 } },
          { 7 + (8 - 7) * 0.25f, 8 + (9 - 8) * 0.5f, 9 + (10 - 9) * 0.75f, 11 } },
        { "a second change after a crossfade glides from where that one ended",
          { { 0, 4, 2 }, { 3, 0, 2 } },
          { 7 + (5 - 7) * 0.5f, 6, 7, 8 + (12 - 8) * 0.5f, 13 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DryDelayLine line;
        // The third argument gives the room of 6 samples that later delays are held to. Changes go
        // through setDelay, not a new prepare, so the stored 1 .. 8 stay available.
        line.prepare (1, 2, 6);
        EXPECT_EQ (line.getMaximumDelaySamples(), 6);

        auto before = makeBuffer ({ { 1, 2, 3, 4, 5, 6, 7, 8 } });
        line.process (before, 1, true);
        ASSERT_EQ (contents (before), (Channels{ { 0, 0, 1, 2, 3, 4, 5, 6 } }));

        // The inputs after the first change, in blocks that end where the next change comes.
        std::vector<float> output;
        auto next = c.changes.begin();

        // Changes that share an 'at' are all applied before the block. Each block runs up to the
        // next change, so every change lands on its exact input sample.
        for (int start = 0; start < (int) c.expected.size();)
        {
            while (next != c.changes.end() && next->at == start)
            {
                line.setDelay (next->newDelay, next->crossfade);
                ++next;
            }

            const auto end = next != c.changes.end() ? next->at : (int) c.expected.size();
            std::vector<float> inputs;

            for (int i = start; i < end; ++i)
                inputs.push_back (9.0f + (float) i);

            auto block = makeBuffer ({ inputs });
            line.process (block, 1, true);
            output.insert (output.end(), block.getReadPointer (0),
                           block.getReadPointer (0) + block.getNumSamples());
            start = end;
        }

        EXPECT_EQ (output, c.expected);
    }
}

TEST (DryDelayLine, WhatItStoresIsGuardedLikeTheEnginesInput)
{
    // The dry part of a mix stays finite whatever the host sends: non-finite samples become 0,
    // samples beyond 60 dB over full scale that limit. Plain audio passes untouched.
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto delay : { 1, 3 })
    {
        SCOPED_TRACE (delay);
        DryDelayLine line;
        line.prepare (1, delay);

        // The trailing zeros leave room for the longest delay tested, 3, so every guarded value
        // reaches the output: out[i + delay] holds input i.
        auto buffer = makeBuffer ({ { nan, inf, -inf, 1e30f, -2000.0f, 0.5f, -1000.0f, 0.0f, 0.0f, 0.0f } });
        line.process (buffer, 1, true);

        const auto out = contents (buffer)[0];
        const std::vector<float> guarded{ 0.0f, 0.0f, 0.0f, 1000.0f, -1000.0f, 0.5f, -1000.0f };

        for (size_t i = 0; i < guarded.size(); ++i)
            EXPECT_EQ (out[i + (size_t) delay], guarded[i]) << "input sample " << i;
    }
}
