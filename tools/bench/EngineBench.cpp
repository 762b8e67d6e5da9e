// Throughput of PerformerEngine::process as the renderer thread runs it: 256-sample chunks at
// 44.1 kHz, intensity 1, width 1, dry mix on, for each performer model, mono and stereo, on a
// plucked and on a voiced line.

#include "engine/PerformerEngine.h"
#include "measures/EngineTestSignals.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int chunkSamples = 256;

const char* const kindNames[] = { "ElectricDI", "UniA", "UniB" };
const char* const signalNames[] = { "plucked", "voiced" };

void performerEngineProcess (benchmark::State& state)
{
    const auto kind = (int) state.range (0);
    const auto channels = (int) state.range (1);
    const auto voiced = state.range (2) != 0;
    state.SetLabel (std::string (kindNames[kind]) + (channels == 1 ? " mono " : " stereo ") +
                    signalNames[voiced]);

    const auto length = (int) sampleRate * 10;
    std::vector<std::vector<float>> input;

    for (int c = 0; c < channels; ++c)
        input.push_back (voiced ? EngineTestSignals::voiced (sampleRate, length, c)
                                : EngineTestSignals::plucked (sampleRate, length, 250.0 - 40.0 * c, c));

    PerformerEngine engine (sampleRate, channels, kind, 1.0, variationSeeds[1]);
    juce::AudioBuffer<float> chunk (channels, chunkSamples);
    int position = 0;

    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            chunk.copyFrom (c, 0, input[(size_t) c].data() + position, chunkSamples);

        engine.process (chunk, 1.0, 0.0, 1.0, false);
        benchmark::DoNotOptimize (chunk.getReadPointer (0));

        position += chunkSamples;
        if (position + chunkSamples > length)
            position = 0;
    }

    state.counters["x_realtime"] = benchmark::Counter (
        (double) state.iterations() * chunkSamples / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace

// Ten seconds of audio per run at least, so that every model passes its start-up and many events.
BENCHMARK (performerEngineProcess)
    ->ArgsProduct ({ { 0, 1, 2 }, { 1, 2 }, { 0, 1 } })
    ->ArgNames ({ "kind", "channels", "voiced" })
    ->MinTime (1.0)
    ->Unit (benchmark::kMicrosecond);
