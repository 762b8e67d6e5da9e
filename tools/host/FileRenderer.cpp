#include "tools/host/FileRenderer.h"

#include "tools/host/WavInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <thread>

bool renderFile (HostedPlugin& plugin, const RenderOptions& options, RenderReport& report,
                 juce::String& error)
{
    const auto reader = openWavInput (options.input, error);

    if (reader == nullptr)
        return false;

    const auto sampleRate = reader->sampleRate;
    const auto inputChannels = (int) juce::jlimit (1u, 2u, reader->numChannels);
    const auto outputChannels = 2;
    const auto blockSize = juce::jmax (1, options.blockSize);

    if (!plugin.setChannelLayout (inputChannels, outputChannels))
    {
        error =
            "the plug-in refuses " + juce::String (inputChannels) + " input channel(s) with stereo output";
        return false;
    }

    plugin.prepare (sampleRate, blockSize, !options.realtime);
    const auto reportedLatency = plugin.getLatencySamples();
    const auto latency = options.compensateLatency ? reportedLatency : 0;

    const auto inputLength = reader->lengthInSamples;
    const auto tail = (juce::int64) std::llround (juce::jmax (0.0, options.tailSeconds) * sampleRate);
    const auto outputLength = inputLength + tail;
    const auto totalToProcess = outputLength + latency;

    options.output.deleteFile();
    auto stream = options.output.createOutputStream();

    if (stream == nullptr)
    {
        error = "cannot write " + options.output.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) outputChannels, 32, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot write a WAV file at " + juce::String (sampleRate) + " Hz";
        return false;
    }

    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> block (juce::jmax (inputChannels, outputChannels), blockSize);
    const auto blockDuration = std::chrono::duration<double> ((double) blockSize / sampleRate);
    auto deadline = std::chrono::steady_clock::now();
    juce::int64 processed = 0, written = 0;

    while (processed < totalToProcess)
    {
        const auto n = (int) juce::jmin ((juce::int64) blockSize, totalToProcess - processed);
        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();

        if (processed < inputLength)
        {
            const auto fromFile = (int) juce::jmin ((juce::int64) n, inputLength - processed);
            reader->read (&block, 0, fromFile, processed, true, inputChannels > 1);
        }

        const auto started = std::chrono::steady_clock::now();
        plugin.process (block);

        if (options.realtime)
        {
            deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);

            if (std::chrono::steady_clock::now() - started > blockDuration)
                ++report.lateBlocks;

            std::this_thread::sleep_until (deadline);
        }

        // The first `latency` output samples belong before the input's start.
        const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, latency - processed);
        const auto keep = n - skip;

        if (keep > 0)
        {
            writer->writeFromAudioSampleBuffer (block, skip, keep);
            written += keep;
        }

        processed += n;
    }

    writer.reset();
    plugin.release();

    report.sampleRate = sampleRate;
    report.inputChannels = inputChannels;
    report.outputChannels = outputChannels;
    report.inputSamples = inputLength;
    report.outputSamples = written;
    report.latencySamples = reportedLatency;
    return true;
}
