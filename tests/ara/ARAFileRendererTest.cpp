// The console host's ARA render: a file as one region, at the host's rate and the region's length.

#include "ARAPluginTestSupport.h"

#include "tools/host/ARAFileRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace ara_test;

namespace
{
juce::File writeWav (const juce::AudioBuffer<float>& samples, double rate)
{
    auto file = juce::File::createTempFile (".wav");
    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) samples.getNumChannels(), 32, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    return file;
}

juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> samples ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);
    rate = reader->sampleRate;
    return samples;
}
} // namespace

TEST (ARAFileRenderer, RendersTheFileAsOneRegionAtTheHostsRateAndLength)
{
    // Half a second of a mono ramp at 44.1 kHz, played over one second of a 48 kHz host.
    juce::AudioBuffer<float> ramp (1, 22050);

    for (int i = 0; i < ramp.getNumSamples(); ++i)
        ramp.setSample (0, i, (float) i / 22050.0f);

    const auto input = writeWav (ramp, 44100.0);
    const auto output = juce::File::createTempFile (".wav");
    MireDoublerAudioProcessor processor;
    setPlain (processor, ParameterIDs::bypass, 1);

    ARARenderOptions options;
    options.input = input;
    options.output = output;
    options.hostSampleRate = 48000.0;
    options.playbackDuration = 1.0;
    ARARenderReport report;
    juce::String error;
    ASSERT_TRUE (renderFileThroughARA (processor, *createARAFactory(), options, report, error)) << error;
    EXPECT_EQ (report.latencySamples, 0);
    EXPECT_EQ (report.outputSamples, 48000);

    double rate = 0.0;
    const auto rendered = readWav (output, rate);
    EXPECT_EQ (rate, 48000.0);
    ASSERT_EQ (rendered.getNumChannels(), 2);
    ASSERT_EQ (rendered.getNumSamples(), 48000);

    // Bypassed, the output is the source resampled at 44100 / 48000 x 0.5 source samples per host
    // sample, on both channels.
    for (const auto i : { 0, 1, 1000, 30001, 47000 })
    {
        const auto p = 0.459375 * i;
        EXPECT_NEAR (rendered.getSample (0, i), p / 22050.0, 1.0e-6) << i;
        EXPECT_EQ (rendered.getSample (1, i), rendered.getSample (0, i));
    }

    // A processor that is prepared already cannot be bound.
    processor.prepareToPlay (48000.0, 512);
    MireDoublerAudioProcessor prepared;
    prepared.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (renderFileThroughARA (prepared, *createARAFactory(), options, report, error));
    EXPECT_TRUE (error.isNotEmpty());
    prepared.releaseResources();
    processor.releaseResources();

    input.deleteFile();
    output.deleteFile();
}
