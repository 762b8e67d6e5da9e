/*
 * Renders a WAV file through a plug-in's ARA path. The whole file is loaded into memory as the
 * audio source of a simulated ARA document with one playback region, and the processor is bound as
 * that region's playback renderer. The region is then pulled block by block in host time into a
 * stereo 32-bit float WAV. All size and duration refusals happen before the output is opened, and
 * every later failure abandons it, so the target changes only on a final commit. The report is
 * filled in step by step, with outputSamples counted as blocks are written.
 */
#include "tools/host/ARAFileRenderer.h"

#include "ara/layer/ARAPlaybackRegion.h"
#include "tools/host/OutputFile.h"
#include "tools/host/SimulatedARAHost.h"
#include "tools/host/WavInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <new>
#include <thread>

bool renderFileThroughARA (juce::AudioProcessor& processor, const corvane::ara::ARAFactory& factory,
                           const ARARenderOptions& options, ARARenderReport& report, juce::String& error)
{
    // On a null reader, the error text is the one openWavInput wrote.
    const auto reader = openWavInput (options.input, error);

    if (reader == nullptr)
        return false;

    const auto channels = (int) reader->numChannels;
    const auto frames = reader->lengthInSamples;

    const auto cannotHold = "cannot hold " + options.input.getFullPathName() + " in memory: ";

    // lengthInSamples is 64-bit, so the product cannot overflow an int. Stereo 44.1 kHz for 50
    // minutes is about 264.6 million samples, under the 2^28 (about 268.4 million) limit.
    if (frames * channels > ARARenderOptions::maxSourceSamples)
    {
        error = cannotHold + "its " + juce::String (frames * channels) +
                " samples (frames times channels) are more than " +
                juce::String (ARARenderOptions::maxSourceSamples) + ", 1 GiB as floats";
        return false;
    }

    // The host's audio source: the whole file in memory.
    juce::AudioBuffer<float> samples;

    try
    {
        // The limit above keeps frames within int range for this cast. An allocation failure is
        // caught instead of ending the program.
        samples.setSize (channels, (int) frames);
    }
    catch (const std::bad_alloc&)
    {
        error = cannotHold + "not enough memory for its " + juce::String (frames * channels) + " samples";
        return false;
    }

    if (!reader->read (&samples, 0, samples.getNumSamples(), 0, true, true))
    {
        error = "cannot read the samples of " + options.input.getFullPathName();
        return false;
    }

    const auto fileRate = reader->sampleRate;
    // Without a host rate in the options, the host plays at the file's rate and no rate change
    // happens.
    const auto hostRate = options.hostSampleRate > 0.0 ? options.hostSampleRate : fileRate;
    const auto fileDuration = (double) samples.getNumSamples() / fileRate;
    const auto playbackDuration = options.playbackDuration > 0.0 ? options.playbackDuration : fileDuration;
    // The region may last at most the file's length plus an hour. For a 10 s file, the accepted
    // durations are 0.001 to 3610 s.
    const auto longestDuration = fileDuration + ARARenderOptions::maxSecondsBeyondFile;

    // 0 asks for the file's own length, whatever that is.
    if (options.playbackDuration != 0.0 &&
        !(playbackDuration >= ARARenderOptions::minDuration && playbackDuration <= longestDuration))
    {
        report.optionRefused = true;
        error = "--duration must be a number of seconds from " +
                juce::String (ARARenderOptions::minDuration) + " to " + juce::String (longestDuration, 3) +
                " for this file (its length plus an hour)";
        return false;
    }

    // A block size of 0 or less is treated as 1.
    const auto blockSize = juce::jmax (1, options.blockSize);
    constexpr int outputChannels = 2;

    report.fileSampleRate = fileRate;
    report.hostSampleRate = hostRate;
    report.fileChannels = samples.getNumChannels();
    report.fileSamples = samples.getNumSamples();

    SimulatedARAHost host (factory);

    if (!host.isValid())
    {
        error = "the plug-in's ARA factory refuses the host";
        return false;
    }

    // The samples are moved into the host and are not touched here afterwards.
    const auto source = host.addSource (std::move (samples), fileRate);
    // The region spans playbackDuration of playback time over fileDuration of the source, so a
    // duration other than the file's own time-scales it.
    auto* region = host.addRegion (source.modification, 0.0, playbackDuration, 0.0, fileDuration);

    // Short-circuit order: binding is tried only once a region exists, and assignment only once
    // binding succeeded.
    if (region == nullptr ||
        !host.bind (processor, corvane::ara::allRoles, corvane::ara::playbackRendererRole) ||
        !host.assignRegion (processor, region))
    {
        error = "the plug-in cannot be bound to an ARA document as a playback renderer";
        return false;
    }

    // Whatever is at the output path stays as it is unless the render succeeds.
    OutputFile output (options.output);

    if (!output.open (error))
        return false;

    auto stream = output.createStream();
    juce::WavAudioFormat wav;
    // 32 bits per sample, stereo, at the host's rate.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), hostRate, (unsigned int) outputChannels, 32, {}, 0));

    if (writer == nullptr)
    {
        // The stream is still owned here, so it is closed before the output is abandoned.
        stream.reset();
        output.abandon();
        error = "cannot write a WAV file at " + juce::String (hostRate) + " Hz";
        return false;
    }

    // Ownership passes to the writer; without release, the stream would be deleted twice.
    stream.release(); // the writer owns it now

    host.prepare (processor, hostRate, blockSize, outputChannels, !options.realtime);
    // Latency is recorded only; the region output is written as it comes, with nothing dropped.
    report.latencySamples = processor.getLatencySamples();

    // The region from the song's start to its end, in host time.
    const auto length = (juce::int64) region->getSampleRange (hostRate).getEnd();
    juce::AudioBuffer<float> block (outputChannels, blockSize);
    const auto blockDuration = std::chrono::duration<double> ((double) blockSize / hostRate);
    auto deadline = std::chrono::steady_clock::now();

    for (juce::int64 position = 0; position < length; position += blockSize)
    {
        // The last block holds the remainder. For example, a length of 1000 with 512-frame blocks
        // gives 512, then 488.
        const auto n = (int) juce::jmin ((juce::int64) blockSize, length - position);
        // Resizing avoids reallocation when the block shrinks.
        block.setSize (outputChannels, n, false, false, true);
        block.clear();
        host.processBlock (processor, block, position, true);

        // A failed write stops the loop, and the shortfall is caught after the loop.
        if (!writer->writeFromAudioSampleBuffer (block, 0, n))
            break;

        report.outputSamples += n;

        if (options.realtime)
        {
            // The deadline advances from the start time rather than from now, so small delays in
            // sleeping do not build up over the render.
            deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
            std::this_thread::sleep_until (deadline);
        }
    }

    // The writer completes the header as it goes; the file replaces the target only when all of
    // it has been written.
    writer.reset();
    // The writer is closed first, so the file is complete before the host is released and before
    // the commit or abandon below.
    host.release (processor);

    // abandon's return value becomes the error text.
    if (report.outputSamples < length)
    {
        error = output.abandon();
        return false;
    }

    return output.commit (error);
}
