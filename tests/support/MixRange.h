#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <vector>

/**
    Whether an output is, frame by frame, some mix of reference signals: a glide or crossfade
    between them never goes beyond the range they span at that frame, as one that overshoots does.

    Frames are compared in the sum and in the difference of the first two channels (mid and side):
    the output of a constant-power pan law moves monotonically in both while its width glides, though
    not always in each channel. A mono signal counts as its one channel in both.

    Returns the first frame within [from, to) that lies outside, or -1.
*/
inline int firstFrameOutsideMix (const juce::AudioBuffer<float>& output,
                                 const std::vector<const juce::AudioBuffer<float>*>& references, int from,
                                 int to)
{
    const auto midAndSide = [] (const juce::AudioBuffer<float>& audio, int i) -> std::array<float, 2>
    {
        const auto left = audio.getSample (0, i);
        const auto right = audio.getNumChannels() > 1 ? audio.getSample (1, i) : left;
        return { left + right, left - right };
    };

    for (int i = from; i < to; ++i)
    {
        const auto value = midAndSide (output, i);

        for (size_t part = 0; part < value.size(); ++part)
        {
            auto low = midAndSide (*references.front(), i)[part], high = low;

            for (const auto* reference : references)
            {
                low = std::min (low, midAndSide (*reference, i)[part]);
                high = std::max (high, midAndSide (*reference, i)[part]);
            }

            // Rounding of the mixes aside.
            if (!(value[part] >= low - 1.0e-5f && value[part] <= high + 1.0e-5f))
                return i;
        }
    }

    return -1;
}
