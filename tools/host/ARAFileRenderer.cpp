#include "tools/host/ARAFileRenderer.h"

#include "ara/layer/ARAPlaybackRegion.h"
#include "tools/host/SimulatedARAHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <thread>

bool renderFileThroughARA (juce::AudioProcessor& processor, const corvane::ara::ARAFactory& factory,
                           const ARARenderOptions& options, ARARenderReport& report, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));

    if (reader == nullptr)
    {
        error = "cannot read " + options.input.getFullPathName();
        return false;
    }

    if (reader->lengthInSamples > std::numeric_limits<int>::max() || reader->numChannels < 1 ||
        reader->sampleRate <= 0.0)
    {
        error = options.input.getFullPathName() + " is too long or empty";
        return false;
    }

    // The host's audio source: the whole file in memory.
    juce::AudioBuffer<float> samples ((int) reader->numChannels, (int) reader->lengthInSamples);

    if (!reader->read (&samples, 0, samples.getNumSamples(), 0, true, true))
    {
        error = "cannot read the samples of " + options.input.getFullPathName();
        return false;
    }

    const auto fileRate = reader->sampleRate;
    const auto hostRate = options.hostSampleRate > 0.0 ? options.hostSampleRate : fileRate;
    const auto fileDuration = (double) samples.getNumSamples() / fileRate;
    const auto playbackDuration = options.playbackDuration > 0.0 ? options.playbackDuration : fileDuration;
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

    const auto source = host.addSource (std::move (samples), fileRate);
    auto* region = host.addRegion (source.modification, 0.0, playbackDuration, 0.0, fileDuration);

    if (region == nullptr ||
        !host.bind (processor, corvane::ara::allRoles, corvane::ara::playbackRendererRole) ||
        !host.assignRegion (processor, region))
    {
        error = "the plug-in cannot be bound to an ARA document as a playback renderer";
        return false;
    }

    options.output.deleteFile();
    auto stream = options.output.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer;

    if (stream != nullptr)
        writer.reset (wav.createWriterFor (stream.get(), hostRate, (unsigned int) outputChannels, 32, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot write " + options.output.getFullPathName();
        return false;
    }

    stream.release(); // the writer owns it now

    host.prepare (processor, hostRate, blockSize, outputChannels, !options.realtime);
    report.latencySamples = processor.getLatencySamples();

    // The region from the song's start to its end, in host time.
    const auto length = (juce::int64) region->getSampleRange (hostRate).getEnd();
    juce::AudioBuffer<float> block (outputChannels, blockSize);
    const auto blockDuration = std::chrono::duration<double> ((double) blockSize / hostRate);
    auto deadline = std::chrono::steady_clock::now();

    for (juce::int64 position = 0; position < length; position += blockSize)
    {
        const auto n = (int) juce::jmin ((juce::int64) blockSize, length - position);
        block.setSize (outputChannels, n, false, false, true);
        block.clear();
        host.processBlock (processor, block, position, true);
        writer->writeFromAudioSampleBuffer (block, 0, n);
        report.outputSamples += n;

        if (options.realtime)
        {
            deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
            std::this_thread::sleep_until (deadline);
        }
    }

    writer.reset();
    host.release (processor);
    return true;
}
