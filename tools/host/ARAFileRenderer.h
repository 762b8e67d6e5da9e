#pragma once

#include "ara/layer/ARAFactory.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** What renderFileThroughARA does: the files, the host's rate and block size, and the region. */
struct ARARenderOptions
{
    juce::File input, output;
    int blockSize = 512;
    /** The host's sample rate; 0 plays at the file's rate. */
    double hostSampleRate = 0.0;
    /** The region's length in playback time in seconds; 0 plays the file at its own speed, another
        length (minDuration to the file's length plus maxSecondsBeyondFile) time-scales the region. */
    double playbackDuration = 0.0;

    /** Shortest region taken: a millisecond. */
    static constexpr double minDuration = 0.001;
    /** How much longer than the file a region may last: an hour, which bounds the output file. */
    static constexpr double maxSecondsBeyondFile = 3600.0;
    /** Paced in real time as a live host plays, instead of offline as fast as possible. */
    bool realtime = false;

    /** Most samples (frames times channels) of a file held in memory as the audio source: 2^28,
        1 GiB of floats, about 50 minutes of stereo at 44.1 kHz. */
    static constexpr juce::int64 maxSourceSamples = (juce::int64) 1 << 28;
};

/** Statistics of a finished ARA render. */
struct ARARenderReport
{
    double fileSampleRate = 0.0, hostSampleRate = 0.0;
    int fileChannels = 0;
    juce::int64 fileSamples = 0, outputSamples = 0;
    int latencySamples = 0;
    /** The render was refused because an option lies out of its range for this file (the duration). */
    bool optionRefused = false;
};

/**
    Renders a WAV file through the ARA path of a plug-in in this process, as an ARA host would
    play it: one document with the file as its audio source (held in memory), one playback region
    over the whole file, the processor bound as that region's playback renderer. The output is the
    region in host time, stereo 32-bit float WAV at the host's rate; it lines up with the input
    without any latency compensation. The processor's parameters are set by the caller beforehand.
    The input is read as openWavInput reads it, and the output written as OutputFile writes it (a
    regular file at the path is replaced only once the output is complete; anything else there is
    refused).
    Returns false and fills error when the duration is out of its range for the file (then with
    report.optionRefused set), the files cannot be read or written (the output path then
    untouched), the file has more than maxSourceSamples samples or they do not fit in memory, or
    the plug-in refuses the binding.

    Thread: the message thread (create a juce::ScopedJuceInitialiser_GUI first).
*/
bool renderFileThroughARA (juce::AudioProcessor& processor, const corvane::ara::ARAFactory& factory,
                           const ARARenderOptions& options, ARARenderReport& report, juce::String& error);
