#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/**
    Fixed-capacity multichannel FIFO of float samples between exactly one writing and one reading
    thread. Every operation moves whole frames, so all channels always hold the same count.

    Threads: write() and writeSilence() belong to the writer, read() and discard() to the reader;
    getNumReady() and getFreeSpace() may be asked by either (a snapshot). reset() may only run
    while the other side keeps away. Nothing allocates, locks or calls the system after
    construction.
*/
class SampleFifo final
{
public:
    SampleFifo (int numChannels, int capacity);

    /** Appends up to numSamples frames from the buffer, starting at startSample. FIFO channel i
        takes buffer channel min (i, k - 1), k being the channels used (numInputChannels when
        above 0, else all of the buffer's). Returns the frames written. */
    int write (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numInputChannels);

    /** Takes up to numSamples frames into every channel of the buffer (buffer channel i from FIFO
        channel min (i, channels - 1)). Samples past the frames read are left as they were. */
    int read (juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    /** Drops up to n frames from the read side without copying them. */
    int discard (int n);

    /** Appends up to n frames of silence. */
    int writeSilence (int n);

    int getNumReady() const noexcept { return fifo.getNumReady(); }
    int getFreeSpace() const noexcept { return fifo.getFreeSpace(); }
    void reset() noexcept { fifo.reset(); }

    int getNumChannels() const noexcept { return numChannels; }

private:
    const int numChannels;
    juce::AbstractFifo fifo;
    std::vector<std::vector<float>> channels;

    JUCE_DECLARE_NON_COPYABLE (SampleFifo)
};
