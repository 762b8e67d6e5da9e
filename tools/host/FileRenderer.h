#pragma once

#include "tools/host/HostedPlugin.h"

/** What renderFile does: the files, the block size and how time passes. */
struct RenderOptions
{
    juce::File input, output;
    int blockSize = 512;
    /** Paced in real time as a live host plays, instead of offline as fast as possible. */
    bool realtime = false;
    /** Drops the reported latency from the front, so the output lines up with the input. */
    bool compensateLatency = true;
    /** Seconds of silence fed after the input, so that the double's tail is heard: 0 to
        maxTailSeconds. */
    double tailSeconds = 0.5;

    /** Longest tail taken: an hour is far more than any double's tail, and bounds the file. */
    static constexpr double maxTailSeconds = 3600.0;
};

/** Statistics of a finished render. */
struct RenderReport
{
    double sampleRate = 0.0;
    int inputChannels = 0, outputChannels = 0;
    juce::int64 inputSamples = 0, outputSamples = 0;
    int latencySamples = 0;
    /** Blocks whose processing took longer than their duration (realtime renders only). */
    int lateBlocks = 0;
};

/**
    Renders a WAV file through a hosted plug-in, writing 32-bit float WAV. The input is read as
    openWavInput reads it: only the frames the file holds, and only sample formats it can read. The plug-in gets a
    layout of the file's channels (mono or stereo) in and stereo out, and is prepared at the
    file's sample rate. Parameters are set by the caller beforehand.
    The output file is written as OutputFile writes it: it replaces a regular file at the path only
    once it is complete, and a directory, device or other non-regular file there is refused.
    Returns false and fills error when the tail is out of range, the files cannot be read or
    written (the output path then untouched) or the plug-in refuses the layout.
*/
bool renderFile (HostedPlugin& plugin, const RenderOptions& options, RenderReport& report,
                 juce::String& error);
