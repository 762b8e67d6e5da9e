#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    The WIDE mix: two generated side performances placed to the left and right of the centred,
    latency-aligned dry signal. Every input holds the same number of channels C, which are summed
    and scaled by 1 / C: the sides carry their mono performance on every channel, the dry input the
    delayed input channels, so the dry part is their average.

    Width 100 % puts side A fully left and side B fully right, 0 both in the centre; the wide level
    scales the two sides only; wet only leaves the dry part out. A change of level, width or wet only
    glides over 10 ms; held values (and the first block) give the fixed-gain mix exactly.

    Used by the processor's WIDE path and by each ARA region rendered in WIDE mode. Threads: the
    audio thread of its owner; no allocation.
*/
class WideMix final
{
public:
    /** The mix's settings for a block. */
    struct Settings
    {
        float level = 0.5f; // 0 to 1
        float width = 1.0f; // 0 to 1
        bool wetOnly = false;
    };

    /** Sets the glide length for this sample rate; the next process call starts at its settings
        without a glide. */
    void prepare (double sampleRate);

    /**
        Mixes numSamples samples of the three inputs (channels 0 .. channels - 1, from sample 0)
        into output from outputOffset on: into channels 0 and 1 of an output of two or more channels
        (the others are not touched), into channel 0 of a mono output. With add the mix is added to
        what the output holds; otherwise it replaces it.
    */
    void process (const juce::AudioBuffer<float>& sideA, const juce::AudioBuffer<float>& sideB,
                  const juce::AudioBuffer<float>& dry, int channels, juce::AudioBuffer<float>& output,
                  int outputOffset, int numSamples, Settings settings, bool add) noexcept;

private:
    juce::SmoothedValue<float> level, width, dryAmount;
    bool started = false;
};
