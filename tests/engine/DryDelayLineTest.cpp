#include "engine/DryDelayLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

juce::AudioBuffer<float> makeBuffer (const Channels& channels)
{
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
        int lineChannels, delay, inputs;
        Channels input, expected;
    };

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

    line.prepare (1, 2);
    auto same = makeBuffer ({ { 3, 4 } });
    line.process (same, 1, true);
    EXPECT_EQ (contents (same), (Channels{ { 1, 2 } }));

    line.prepare (1, 3);
    auto changed = makeBuffer ({ { 5, 6, 7, 8 } });
    line.process (changed, 1, true);
    EXPECT_EQ (contents (changed), (Channels{ { 0, 0, 0, 5 } }));

    line.clear();
    auto cleared = makeBuffer ({ { 9, 10, 11, 12 } });
    line.process (cleared, 1, true);
    EXPECT_EQ (contents (cleared), (Channels{ { 0, 0, 0, 9 } }));
    EXPECT_EQ (line.getDelaySamples(), 3);
}

TEST (DryDelayLine, OutOfRangePreparationIsClamped)
{
    DryDelayLine line;
    line.prepare (0, -4);
    EXPECT_EQ (line.getNumChannels(), 1);
    EXPECT_EQ (line.getDelaySamples(), 0);
}
