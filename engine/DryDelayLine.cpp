#include "engine/DryDelayLine.h"

#include <algorithm>

void DryDelayLine::prepare (int newNumChannels, int newDelaySamples)
{
    newNumChannels = std::max (newNumChannels, 1);
    newDelaySamples = std::max (newDelaySamples, 0);

    if (newNumChannels == numChannels && newDelaySamples == delaySamples && !lines.empty())
        return;

    numChannels = newNumChannels;
    delaySamples = newDelaySamples;
    writeIndex = 0;
    frame.assign ((size_t) numChannels, 0.0f);
    lines.assign ((size_t) numChannels, std::vector<float> ((size_t) std::max (delaySamples, 1), 0.0f));
}

void DryDelayLine::clear()
{
    writeIndex = 0;
    std::fill (frame.begin(), frame.end(), 0.0f);

    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
}

void DryDelayLine::process (juce::AudioBuffer<float>& buffer, int numInputChannels, bool writeBack)
{
    const auto bufferChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    const auto inputs = std::max (std::min (numInputChannels, bufferChannels), 1);

    if (bufferChannels <= 0 || numSamples <= 0)
        return;

    if (delaySamples == 0)
    {
        // No delay: only widen the last input channel onto the channels that have none.
        if (!writeBack || buffer.hasBeenCleared())
            return;

        const auto lineChannels = std::min (bufferChannels, numChannels);

        for (int c = inputs; c < lineChannels; ++c)
            buffer.copyFrom (c, 0, buffer, inputs - 1, 0, numSamples);

        return;
    }

    const auto lineChannels = std::min (bufferChannels, numChannels);
    auto* const* channels = buffer.getArrayOfWritePointers();

    if (writeBack)
    {
        // Taking write pointers marks the buffer as not clear.
        for (int s = 0; s < numSamples; ++s)
        {
            // Read the whole frame first: a channel fed from another must see that channel's input.
            for (int j = 0; j < lineChannels; ++j)
                frame[(size_t) j] = channels[std::min (j, inputs - 1)][s];

            for (int j = 0; j < lineChannels; ++j)
            {
                auto& stored = lines[(size_t) j][(size_t) writeIndex];
                channels[j][s] = stored;
                stored = frame[(size_t) j];
            }

            if (++writeIndex == delaySamples)
                writeIndex = 0;
        }
    }
    else
    {
        auto* const* inputChannels = buffer.getArrayOfReadPointers();

        for (int s = 0; s < numSamples; ++s)
        {
            for (int j = 0; j < lineChannels; ++j)
                lines[(size_t) j][(size_t) writeIndex] = inputChannels[std::min (j, inputs - 1)][s];

            if (++writeIndex == delaySamples)
                writeIndex = 0;
        }
    }
}
