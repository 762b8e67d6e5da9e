// Throughput of the grain stretcher through StretchStream, as the performer engine drives it
// (44.1 kHz, 256-frame calls, speed 1.02, +10 cents), on each code path of its hot loops, and beside
// Rubber Band's faster real-time engine on the same job in the same run.

#include "engine/StretchStream.h"
#include "measures/StretcherMeasures.h"
#include "measures/StretcherOnPath.h"
#include "stretcher/GrainStretcher.h"

#include <benchmark/benchmark.h>
#if CORVANE_BENCH_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// The job mirrors the engine's calls: 44.1 kHz input fed in 256-frame blocks.
constexpr int sampleRate = 44100;
constexpr int blockFrames = 256;
constexpr double seconds = 30.0;
// Each 256-frame call asks the stream for blockFrames / speed output frames, about 250.98 here.
// Rubber Band gets the matching time ratio 1 / speed, about 0.980.
constexpr double speed = 1.02;
// Pitch ratio for +10 cents, 2^(10/1200), about 1.00579.
const double pitch = std::pow (2.0, 10.0 / 1200.0);

using corvane::simd::Path;

// Any path other than avx2fma gets the baseline function table.
const Bungee::Functions& functionsOn (Path path)
{
    return path == Path::avx2fma ? stretcherFunctionsOn<Path::avx2fma>()
                                 : stretcherFunctionsOn<Path::baseline>();
}

/** Seconds of wall time for one pass of the stream over the material. */
double runStream (const std::vector<std::vector<float>>& input, Path path = corvane::simd::activePath())
{
    const int channels = static_cast<int> (input.size());
    // A fresh stretcher and stream per pass, so each pass starts from empty state. Their
    // construction happens before the clock starts and is not timed.
    BungeeStretcher stretcher (functionsOn (path), sampleRate, channels);
    StretchStream stream (channels, stretcher);
    // 1024 frames per channel holds the roughly 251 frames asked for per call. The output is
    // overwritten on each call and never read.
    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> (1024));
    std::vector<const float*> in ((size_t) channels);
    std::vector<float*> outPointers ((size_t) channels);
    for (int c = 0; c < channels; ++c)
        outPointers[(size_t) c] = out[(size_t) c].data();

    const auto start = std::chrono::steady_clock::now();
    // Only whole blocks are fed, and a remainder shorter than 256 frames at the end is skipped.
    // The first channel's length stands for every channel.
    for (size_t frame = 0; frame + blockFrames <= input[0].size(); frame += blockFrames)
    {
        for (int c = 0; c < channels; ++c)
            in[(size_t) c] = input[(size_t) c].data() + frame;
        // DoNotOptimize keeps the result of process alive, so the call cannot be dropped as
        // unused.
        benchmark::DoNotOptimize (
            stream.process (in.data(), outPointers.data(), blockFrames, blockFrames / speed, pitch));
    }
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

#if CORVANE_BENCH_RUBBERBAND
double runRubberBand (const std::vector<std::vector<float>>& input)
{
    using RubberBand::RubberBandStretcher;
    const int channels = static_cast<int> (input.size());
    // Real-time mode with the faster engine, stretching by 1 / speed and shifting by the same
    // pitch ratio as the stream.
    RubberBandStretcher stretcher (sampleRate, (size_t) channels,
                                   RubberBandStretcher::OptionProcessRealTime |
                                       RubberBandStretcher::OptionEngineFaster,
                                   1.0 / speed, pitch);
    // Retrieval is capped at this 8192-frame buffer per call.
    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> (8192));
    std::vector<const float*> in ((size_t) channels);
    std::vector<float*> outPointers ((size_t) channels);
    for (int c = 0; c < channels; ++c)
        outPointers[(size_t) c] = out[(size_t) c].data();

    const auto start = std::chrono::steady_clock::now();
    for (size_t frame = 0; frame + blockFrames <= input[0].size(); frame += blockFrames)
    {
        for (int c = 0; c < channels; ++c)
            in[(size_t) c] = input[(size_t) c].data() + frame;
        // False marks the block as not the final one, so Rubber Band never flushes its remaining
        // output.
        stretcher.process (in.data(), blockFrames, false);
        // Everything available is drained after each block, in chunks of at most 8192 frames. This
        // keeps retrieval in the timed work and stops output from piling up inside Rubber Band.
        for (int available = stretcher.available(); available > 0; available = stretcher.available())
            stretcher.retrieve (outPointers.data(), std::min<size_t> ((size_t) available, 8192));
    }
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
#endif

// x-real-time of the stream alone; arguments: channels, code path (0 baseline, 1 AVX2/FMA).
void StretchStream_XRealTime (benchmark::State& state)
{
    // Second argument: 0 selects baseline, any other value AVX2/FMA.
    const Path path = state.range (1) == 0 ? Path::baseline : Path::avx2fma;
    if (path == Path::avx2fma && !corvane::simd::avx2fmaSupported())
    {
        state.SkipWithError ("this CPU has no AVX2/FMA");
        return;
    }
    state.SetLabel (corvane::simd::pathName (path));
    // 30 seconds of plucks, made once, outside the timed loop.
    const auto input = StretcherMeasures::plucks (seconds, static_cast<int> (state.range (0)));
    double total = 0.0;
    for (auto _ : state)
    {
        const double elapsed = runStream (input, path);
        // With UseManualTime, the time reported is the pass's own measurement, not the loop's wall
        // time.
        state.SetIterationTime (elapsed);
        total += elapsed;
    }
    // Seconds of audio per second of processing. For example, 30 s processed in 0.3 s per
    // iteration gives 100.
    state.counters["xRealTime"] = seconds * static_cast<double> (state.iterations()) / total;
}
// Four runs: 1 and 2 channels, each on path 0 and 1.
BENCHMARK (StretchStream_XRealTime)
    ->ArgsProduct ({ { 1, 2 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

#if CORVANE_BENCH_RUBBERBAND
// The stream (on the process's code path) and Rubber Band on the same job in the same run; ratio > 1
// means the stream is faster.
void StretchStream_VersusRubberBand (benchmark::State& state)
{
    // runStream is called without a path here, so it runs on the active path named in the label.
    state.SetLabel (corvane::simd::pathName (corvane::simd::activePath()));
    const auto input = StretcherMeasures::plucks (seconds, static_cast<int> (state.range (0)));
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state)
    {
        const double a = runStream (input);
        const double b = runRubberBand (input);
        // The reported iteration time covers both engines together.
        state.SetIterationTime (a + b);
        ours += a;
        theirs += b;
    }
    const auto n = static_cast<double> (state.iterations());
    state.counters["streamXRealTime"] = seconds * n / ours;
    state.counters["rubberBandXRealTime"] = seconds * n / theirs;
    // Rubber Band's time over the stream's. For example, 0.6 s against 0.3 s gives 2.
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK (StretchStream_VersusRubberBand)->Arg (1)->Arg (2)->UseManualTime()->Unit (benchmark::kMillisecond);
#endif
} // namespace
