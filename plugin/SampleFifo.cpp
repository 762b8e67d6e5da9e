/*
 * Moves whole frames of samples through per-channel ring storage, using a juce::AbstractFifo only
 * for the index bookkeeping. Each operation asks it for a scope of up to two contiguous regions,
 * the second one starting after the ring wraps. It then copies or zero-fills every channel over
 * both regions and returns the frames moved, which may be fewer than asked for.
 */
#include "plugin/SampleFifo.h"

#include <algorithm>

// At least one channel, so read's min (c, numChannels - 1) always names a real channel.
SampleFifo::SampleFifo (int numChannelsToUse, int capacity)
    : numChannels (std::max (numChannelsToUse, 1))
    , fifo (capacity)
    , channels ((size_t) numChannels, std::vector<float> ((size_t) capacity, 0.0f))
{
}

int SampleFifo::write (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                       int numInputChannels)
{
    const auto used = numInputChannels > 0 ? numInputChannels : buffer.getNumChannels();
    // With a mono input into a stereo FIFO, sources is 1, so both FIFO channels copy buffer
    // channel 0.
    const auto sources = std::max (std::min (used, buffer.getNumChannels()), 1);
    const auto scope = fifo.write (std::max (numSamples, 0));
    auto offset = startSample;

    const auto copyRegion = [&] (int start, int size)
    {
        if (size <= 0)
            return;

        for (int c = 0; c < numChannels; ++c)
        {
            const auto* source = buffer.getReadPointer (std::min (c, sources - 1), offset);
            std::copy (source, source + size, channels[(size_t) c].data() + start);
        }

        // With 100 frames split 60 and 40, the second region reads from startSample + 60 onward.
        offset += size;
    };

    copyRegion (scope.startIndex1, scope.blockSize1);
    copyRegion (scope.startIndex2, scope.blockSize2);
    return scope.blockSize1 + scope.blockSize2;
}

int SampleFifo::read (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const auto scope = fifo.read (std::max (numSamples, 0));
    auto offset = startSample;

    const auto copyRegion = [&] (int start, int size)
    {
        if (size <= 0)
            return;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto* source = channels[(size_t) std::min (c, numChannels - 1)].data() + start;
            std::copy (source, source + size, buffer.getWritePointer (c, offset));
        }

        offset += size;
    };

    copyRegion (scope.startIndex1, scope.blockSize1);
    copyRegion (scope.startIndex2, scope.blockSize2);
    return scope.blockSize1 + scope.blockSize2;
}

int SampleFifo::discard (int n)
{
    if (n <= 0)
        return 0;

    // The scope moves the read position when it ends at return, dropping the frames uncopied.
    const auto scope = fifo.read (n);
    return scope.blockSize1 + scope.blockSize2;
}

int SampleFifo::writeSilence (int n)
{
    const auto scope = fifo.write (std::max (n, 0));

    for (auto& channel : channels)
    {
        std::fill_n (channel.data() + scope.startIndex1, scope.blockSize1, 0.0f);
        std::fill_n (channel.data() + scope.startIndex2, scope.blockSize2, 0.0f);
    }

    return scope.blockSize1 + scope.blockSize2;
}
