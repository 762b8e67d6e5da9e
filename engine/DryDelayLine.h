#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/**
    Multichannel integer-sample delay for the dry signal, kept at the latency the owner reports so
    that the dry signal lines up with the rendered one. It also widens: line channels without an
    input channel of their own are fed from the last input channel.

    Threads: one at a time. The owner never prepares and processes concurrently; processing runs
    on the audio thread and allocates nothing.
*/
class DryDelayLine final
{
public:
    DryDelayLine() = default;

    /** Sizes the line. Keeps the stored signal when neither value changes; otherwise every
        channel gets a fresh line of silence. */
    void prepare (int numChannels, int delaySamples);

    /** Forgets the stored signal without resizing. */
    void clear();

    /** Runs the buffer through the line. With writeBack the buffer is replaced by the delayed
        signal; without it the input is only recorded and the buffer left untouched. */
    void process (juce::AudioBuffer<float>& buffer, int numInputChannels, bool writeBack);

    int getNumChannels() const noexcept { return numChannels; }
    int getDelaySamples() const noexcept { return delaySamples; }

private:
    int numChannels = 1;
    int delaySamples = 0;
    int writeIndex = 0;
    std::vector<std::vector<float>> lines;
    std::vector<float> frame;
};
