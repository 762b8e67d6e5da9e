// corvane_ara_cost: what the ARA path costs beside the plain path, in this process with the
// CORVANE module's sources. For each performer model, with and without WIDE, renders 30 s of a
// stereo guitar phrase (the example phrase, looped; the right channel 7 ms behind the left) at
// 44.1 kHz in 512-sample blocks offline, once through the plain path of an unbound instance and
// once as one ARA playback region of a bound instance, and prints the CPU time (all threads of the
// process: renderer and read-ahead threads count) per second of audio. The first block, which
// builds the region's renderers and pre-rolls them, is left out of the rendering figures; the time
// to prepare a region is measured on its own, as the median of several preparations.
//
//   corvane_ara_cost

#include "ara/CorvaneARAFactory.h"
#include "plugin/MireDoublerAudioProcessor.h"
#include "plugin/ParameterIDs.h"
#include "tools/host/ExamplePhrase.h"
#include "tools/host/SimulatedARAHost.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr int seconds = 30;

double processCpuSeconds()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec +
           ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) * 1e-6;
}

juce::AudioBuffer<float> stereoGuitar()
{
    const auto phrase = makeExamplePhrase (sampleRate);
    const auto* source = phrase.getReadPointer (0);
    const auto phraseLength = phrase.getNumSamples();
    const auto rightDelay = (int) (0.007 * sampleRate);
    juce::AudioBuffer<float> input (2, seconds * (int) sampleRate);

    for (int t = 0; t < input.getNumSamples(); ++t)
    {
        input.setSample (0, t, source[t % phraseLength]);
        input.setSample (1, t, source[(t + phraseLength - rightDelay) % phraseLength]);
    }

    return input;
}

struct Kind
{
    const char* name;
    float mode, renderer;
};

void setUp (MireDoublerAudioProcessor& processor, const Kind& kind, bool wide)
{
    for (const auto& [id, value] : { std::pair{ ParameterIDs::mode, kind.mode },
                                     std::pair{ ParameterIDs::vocalRenderer, kind.renderer },
                                     std::pair{ ParameterIDs::wide, wide ? 1.0f : 0.0f } })
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}

/** CPU seconds per second of audio of the plain path, from the second block on. */
double plainCost (const juce::AudioBuffer<float>& input, const Kind& kind, bool wide)
{
    MireDoublerAudioProcessor processor;
    setUp (processor, kind, wide);
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (stereo);
    processor.setNonRealtime (true);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    double cpuBefore = 0.0;

    for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
    {
        if (start == blockSize)
            cpuBefore = processCpuSeconds();

        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, blockSize);

        processor.processBlock (block, midi);
    }

    const auto cpu = processCpuSeconds() - cpuBefore;
    processor.releaseResources();
    return cpu / (seconds - (double) blockSize / sampleRate);
}

/** One ARA playback region over the input, and an instance bound to its document as the region's
    playback renderer, prepared offline; released when it goes. */
struct BoundRegion
{
    BoundRegion (const juce::AudioBuffer<float>& input, const Kind& kind, bool wide)
    {
        auto* region = host.addRegion (host.addSource (input, sampleRate), 0.0);
        setUp (processor, kind, wide);
        host.bind (processor, corvane::ara::allRoles, corvane::ara::playbackRendererRole);
        host.assignRegion (processor, region);
        host.prepare (processor, sampleRate, blockSize, 2, true);
    }

    ~BoundRegion() { host.release (processor); }

    SimulatedARAHost host{ *createARAFactory() };
    MireDoublerAudioProcessor processor;
};

/** CPU seconds per second of audio of one ARA region over the input, from the second block on. */
double araCost (const juce::AudioBuffer<float>& input, const Kind& kind, bool wide)
{
    BoundRegion bound (input, kind, wide);

    juce::AudioBuffer<float> block (2, blockSize);
    double cpuBefore = 0.0;

    for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
    {
        if (start == blockSize)
            cpuBefore = processCpuSeconds();

        bound.host.processBlock (bound.processor, block, start, true);
    }

    const auto cpu = processCpuSeconds() - cpuBefore;
    return cpu / (seconds - (double) blockSize / sampleRate);
}

/** Median wall-clock milliseconds of a block that prepares the region (readers, renderers and
    their threads, pre-roll), offline. Each preparation starts at a new place of the region, before
    the previous one, which makes the renderer prepare it again. */
double prepareMilliseconds (const juce::AudioBuffer<float>& input, const Kind& kind, bool wide)
{
    BoundRegion bound (input, kind, wide);

    juce::AudioBuffer<float> block (2, blockSize);
    std::vector<double> times;

    for (int i = 0; i < 7; ++i)
    {
        const auto position = (juce::int64) (20 - 2 * i) * (juce::int64) sampleRate;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        bound.host.processBlock (bound.processor, block, position, true);
        times.push_back (juce::Time::getMillisecondCounterHiRes() - started);
    }

    std::sort (times.begin(), times.end());
    return times[times.size() / 2];
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto input = stereoGuitar();

    std::printf ("%-12s %-5s %22s %22s %16s\n", "model", "WIDE", "plain: % core / x rt", "ARA: % core / x rt",
                 "prepare ms");

    for (const auto& kind : { Kind{ "ELECTRIC DI", 0, 0 }, Kind{ "UNI A", 1, 0 }, Kind{ "UNI B", 1, 1 } })
    {
        for (const auto wide : { false, true })
        {
            const auto plain = plainCost (input, kind, wide);
            const auto ara = araCost (input, kind, wide);
            const auto prepare = prepareMilliseconds (input, kind, wide);
            std::printf ("%-12s %-5s %12.2f / %7.1f %12.2f / %7.1f %16.1f\n", kind.name, wide ? "on" : "off",
                         100.0 * plain, 1.0 / std::max (plain, 1e-9), 100.0 * ara, 1.0 / std::max (ara, 1e-9),
                         prepare);
        }
    }

    return 0;
}
