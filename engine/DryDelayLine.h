#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/**
    Multichannel integer-sample delay for the dry signal, kept at the latency the owner reports so
    that the dry signal lines up with the rendered one. It also widens: line channels without an
    input channel of their own are fed from the last input channel.

    What it stores is guarded as the engines guard their input (InputGuard.h): a non-finite sample
    is stored as 0 and one beyond 60 dB over full scale at that limit, so that the dry part of a mix
    stays finite whatever the host sends.

    The line can be prepared for longer delays than the one in force; setDelay then moves between
    them without losing the stored signal, with a crossfade, so the dry signal never stops when the
    owner's latency changes.

    Threads: one at a time. The owner never prepares and processes concurrently; processing and
    setDelay run on the audio thread and allocate nothing.
*/
class DryDelayLine final
{
public:
    DryDelayLine() = default;

    /** Sizes the line for the delay and for any delay up to maximumDelaySamples. Keeps the stored
        signal when nothing changes; otherwise every channel gets a fresh line of silence. */
    void prepare (int numChannels, int delaySamples, int maximumDelaySamples = 0);

    /** Forgets the stored signal without resizing. */
    void clear();

    /** Moves the delay to newDelaySamples (held within 0 and getMaximumDelaySamples), keeping the
        stored signal: over the next crossfadeSamples samples the output fades from the old delay's
        signal to the new one's. A change during a crossfade starts a new one from the delay being
        left. */
    void setDelay (int newDelaySamples, int crossfadeSamples) noexcept;

    /** Runs the buffer through the line. With writeBack the buffer is replaced by the delayed
        signal; without it the input is only recorded and the buffer left untouched. */
    void process (juce::AudioBuffer<float>& buffer, int numInputChannels, bool writeBack);

    int getNumChannels() const noexcept { return numChannels; }
    int getDelaySamples() const noexcept { return delaySamples; }
    int getMaximumDelaySamples() const noexcept { return capacity; }

private:
    int readIndexFor (int delay) const noexcept;

    int numChannels = 1;
    int delaySamples = 0;
    int capacity = 0; // samples each line holds: the longest delay it serves (at least 1)
    int writeIndex = 0;

    // A crossfade from previousDelay to delaySamples: position of the next sample, and its length.
    int previousDelay = 0;
    int crossfadePosition = 0;
    int crossfadeLength = 0;

    std::vector<std::vector<float>> lines;
    std::vector<float> frame;
};
