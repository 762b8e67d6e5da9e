/*
 * Streams a WAV file block by block through a hosted plug-in into a stereo 32-bit float WAV. After
 * the input runs out, silence is fed for the tail, and then for the reported latency too when
 * compensating. The first latency samples of output are dropped, so the output lines up with the
 * input. The order is: check the tail, open the input and output, set the layout, prepare the
 * plug-in, create the writer, process, release, then abandon or commit. The report is filled only
 * after a successful commit.
 */
#include "tools/host/FileRenderer.h"

#include "tools/host/OutputFile.h"
#include "tools/host/WavInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <thread>

bool renderFile (HostedPlugin& plugin, const RenderOptions& options, RenderReport& report,
                 juce::String& error)
{
    // The negated range check also refuses NaN.
    if (!(options.tailSeconds >= 0.0 && options.tailSeconds <= RenderOptions::maxTailSeconds))
    {
        error = "the tail must lie between 0 and " + juce::String (RenderOptions::maxTailSeconds) + " s";
        return false;
    }

    const auto reader = openWavInput (options.input, error);

    if (reader == nullptr)
        return false;

    // Whatever is at the output path stays as it is unless the render succeeds.
    OutputFile output (options.output);

    if (!output.open (error))
        return false;

    const auto sampleRate = reader->sampleRate;
    // The channel count is clamped to 1 or 2, so a file with more channels is read through its
    // first two only.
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
    // Without compensation, latency is 0: nothing extra is processed and nothing is dropped.
    const auto latency = options.compensateLatency ? reportedLatency : 0;

    const auto inputLength = reader->lengthInSamples;
    const auto tail = (juce::int64) std::llround (options.tailSeconds * sampleRate);
    const auto outputLength = inputLength + tail;
    // For example, 48000 input samples plus a 0.5 s tail at 48 kHz (24000) gives an output of
    // 72000. With a latency of 256, 72256 samples are processed.
    const auto totalToProcess = outputLength + latency;

    auto stream = output.createStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) outputChannels, 32, {}, 0));

    if (writer == nullptr)
    {
        stream.reset();
        output.abandon();
        plugin.release();
        error = "cannot write a WAV file at " + juce::String (sampleRate) + " Hz";
        return false;
    }

    stream.release(); // the writer owns it now

    // Two channels either way. Mono input fills channel 0, and channel 1 starts cleared.
    juce::AudioBuffer<float> block (juce::jmax (inputChannels, outputChannels), blockSize);
    const auto blockDuration = std::chrono::duration<double> ((double) blockSize / sampleRate);
    auto deadline = std::chrono::steady_clock::now();
    juce::int64 processed = 0, written = 0;
    auto readFailed = false;

    while (processed < totalToProcess)
    {
        const auto n = (int) juce::jmin ((juce::int64) blockSize, totalToProcess - processed);
        block.setSize (block.getNumChannels(), n, false, false, true);
        // Clearing makes every frame past the file's end silence.
        block.clear();

        if (processed < inputLength)
        {
            const auto fromFile = (int) juce::jmin ((juce::int64) n, inputLength - processed);

            // Both channel flags are passed; the right one is set only for stereo input.
            if (!reader->read (&block, 0, fromFile, processed, true, inputChannels > 1))
            {
                readFailed = true;
                break;
            }
        }

        // Each block is timed on its own, so that slow blocks can be counted in realtime mode.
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
            if (!writer->writeFromAudioSampleBuffer (block, skip, keep))
                break;

            written += keep;
        }

        processed += n;
    }

    // The writer completes the header as it goes; the file replaces the target only when all of
    // it has been written.
    writer.reset();
    plugin.release();

    // A read failure discards the partial output and reports the input file.
    if (readFailed)
    {
        output.abandon();
        error = "cannot read the samples of " + options.input.getFullPathName();
        return false;
    }

    // Fewer samples written than the input plus tail means a write failed partway through.
    if (written < outputLength)
    {
        error = output.abandon();
        return false;
    }

    if (!output.commit (error))
        return false;

    // Only a successful render reaches here, so a failed render leaves these report fields
    // untouched.
    report.sampleRate = sampleRate;
    report.inputChannels = inputChannels;
    report.outputChannels = outputChannels;
    report.inputSamples = inputLength;
    report.outputSamples = written;
    report.latencySamples = reportedLatency;
    return true;
}
