// Throughput of the UNI B resynthesis engine and of the project's FFT, the FFT timed beside FFTW
// (single precision, split arrays, measured plans) in the same run.

#include "measures/EngineTestSignals.h"
#include "resynth/HalfBinRealFFT.h"
#include "resynth/RealFFT.h"
#include "resynth/ResynthEngine.h"
#include "resynth/SimdPath.h"
#include "resynth/SplitComplexFFT.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int callSamples = 256;

std::vector<float> randomFloats (std::size_t n, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = uniform (generator);
    return x;
}

// A few harmonics with vibrato over noise: something to analyse in every band.
std::vector<float> testSignal (std::size_t length, unsigned seed)
{
    auto noise = randomFloats (length, seed);
    std::vector<float> x (length);
    double phase = 0.0;
    for (std::size_t t = 0; t < length; ++t)
    {
        const double f =
            196.0 * (1.0 + 0.01 * std::sin (6.28318 * 5.0 * static_cast<double> (t) / sampleRate));
        phase += 6.283185307179586 * f / sampleRate;
        double s = 0.0;
        for (int h = 1; h <= 8; ++h)
            s += std::sin (h * phase) / h;
        x[t] = static_cast<float> (0.3 * s) + 0.01f * noise[t];
    }
    return x;
}

enum class Material
{
    harmonics, // testSignal
    plucked,   // a picked-string line (the engine benchmark's)
    noise      // white noise at -6 dBFS peak
};

// x-real-time of ResynthEngine::process at 44.1 kHz, 256-sample calls, 1 % more output than input
// (the performer engine's delay changes ask for a few percent at most). Arguments: channels,
// material, transposition in cents.
void resynthEngineProcess (benchmark::State& state)
{
    const auto channels = static_cast<int> (state.range (0));
    const auto material = static_cast<Material> (state.range (1));
    ResynthEngine engine (260902);
    engine.configure (channels, static_cast<int> (sampleRate * 0.12), static_cast<int> (sampleRate * 0.03));
    engine.setTransposeSemitones (static_cast<float> (state.range (2)) / 100.0f);
    state.SetLabel (corvane::simd::pathName (corvane::simd::activePath()));

    const std::size_t length = static_cast<std::size_t> (sampleRate) * 10;
    std::vector<std::vector<float>> input;
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto seed = 1u + static_cast<unsigned> (ch);
        if (material == Material::plucked)
            input.push_back (EngineTestSignals::plucked (sampleRate, static_cast<int> (length), 250.0, ch));
        else if (material == Material::noise)
        {
            auto x = randomFloats (length, seed);
            for (auto& v : x)
                v *= 0.5f;
            input.push_back (x);
        }
        else
            input.push_back (testSignal (length, seed));
    }
    std::vector<std::vector<float>> output (static_cast<std::size_t> (channels), std::vector<float> (1024));
    std::vector<const float*> in (static_cast<std::size_t> (channels));
    std::vector<float*> out (static_cast<std::size_t> (channels));
    for (int ch = 0; ch < channels; ++ch)
        out[static_cast<std::size_t> (ch)] = output[static_cast<std::size_t> (ch)].data();

    std::size_t position = 0;
    double carry = 0.0;
    const auto call = [&]
    {
        for (int ch = 0; ch < channels; ++ch)
            in[static_cast<std::size_t> (ch)] = input[static_cast<std::size_t> (ch)].data() + position;
        const double wanted = callSamples * 1.01 + carry;
        const auto outputs = static_cast<int> (std::lround (wanted));
        carry = wanted - outputs;
        engine.process (in.data(), callSamples, out.data(), outputs);
        position += callSamples;
        if (position + callSamples > length)
            position = 0;
    };

    // Past the start-up blocks.
    for (int i = 0; i < 200; ++i)
        call();
    for (auto _ : state)
    {
        call();
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * callSamples / sampleRate, benchmark::Counter::kIsRate);
}

// The FFT of every size the project runs, each timed beside FFTW's fastest plan for the same
// transform (single precision, split arrays, FFTW_PATIENT). Forward and inverse alike: the STFT
// and the grain stretcher run both for every frame.

// Smallest time of the repetitions: on a shared machine the other loads only ever add time.
double minimum (const std::vector<double>& values)
{
    return *std::min_element (values.begin(), values.end());
}

template <typename Transform>
void timeTransform (benchmark::State& state, Transform&& transform)
{
    for (auto _ : state)
    {
        transform();
        benchmark::ClobberMemory();
    }
}

void splitComplex (benchmark::State& state, bool forward)
{
    const auto n = static_cast<std::size_t> (state.range (0));
    SplitComplexFFT fft;
    fft.setSize (n);
    const auto re = randomFloats (n, 1), im = randomFloats (n, 2);
    std::vector<float> outRe (n), outIm (n);
    timeTransform (state,
                   [&]
                   {
                       if (forward)
                           fft.forward (re.data(), im.data(), outRe.data(), outIm.data());
                       else
                           fft.inverse (re.data(), im.data(), outRe.data(), outIm.data());
                       benchmark::DoNotOptimize (outRe.data());
                   });
}

void fftwSplitComplex (benchmark::State& state, bool forward)
{
    const auto n = static_cast<int> (state.range (0));
    const auto size = static_cast<std::size_t> (n);
    float* re = fftwf_alloc_real (size);
    float* im = fftwf_alloc_real (size);
    float* outRe = fftwf_alloc_real (size);
    float* outIm = fftwf_alloc_real (size);
    fftwf_iodim dimension{ n, 1, 1 };
    // FFTW's split-array transform computes exp (-2 pi i ...) when given (re, im), and the inverse
    // transform when given (im, re).
    fftwf_plan plan =
        forward ? fftwf_plan_guru_split_dft (1, &dimension, 0, nullptr, re, im, outRe, outIm, FFTW_PATIENT)
                : fftwf_plan_guru_split_dft (1, &dimension, 0, nullptr, im, re, outIm, outRe, FFTW_PATIENT);
    const auto inRe = randomFloats (size, 1), inIm = randomFloats (size, 2);
    std::copy (inRe.begin(), inRe.end(), re);
    std::copy (inIm.begin(), inIm.end(), im);
    timeTransform (state,
                   [&]
                   {
                       fftwf_execute (plan);
                       benchmark::DoNotOptimize (outRe);
                   });
    fftwf_destroy_plan (plan);
    fftwf_free (re);
    fftwf_free (im);
    fftwf_free (outRe);
    fftwf_free (outIm);
}

void plainReal (benchmark::State& state, bool forward)
{
    const auto n = static_cast<std::size_t> (state.range (0));
    RealFFT fft;
    fft.setSize (n);
    auto x = randomFloats (n, 3);
    auto re = randomFloats (n / 2 + 1, 4), im = randomFloats (n / 2 + 1, 5);
    timeTransform (state,
                   [&]
                   {
                       if (forward)
                           fft.forward (x.data(), re.data(), im.data());
                       else
                           fft.inverse (re.data(), im.data(), x.data());
                       benchmark::DoNotOptimize (x.data());
                       benchmark::DoNotOptimize (re.data());
                   });
}

void halfBinReal (benchmark::State& state, bool forward)
{
    const auto n = static_cast<std::size_t> (state.range (0));
    HalfBinRealFFT fft;
    fft.setSize (n);
    auto x = randomFloats (n, 3);
    const auto values = randomFloats (n, 4);
    std::vector<std::complex<float>> bands (n / 2);
    for (std::size_t k = 0; k < n / 2; ++k)
        bands[k] = { values[2 * k], values[2 * k + 1] };
    timeTransform (state,
                   [&]
                   {
                       if (forward)
                           fft.forward (x.data(), bands.data());
                       else
                           fft.inverse (bands.data(), x.data());
                       benchmark::DoNotOptimize (x.data());
                       benchmark::DoNotOptimize (bands.data());
                   });
}

// FFTW's real transform of the same length (split bins 0 .. N / 2) stands for both real kinds: it
// has no half-bin transform, and the work is the same.
void fftwReal (benchmark::State& state, bool forward)
{
    const auto n = static_cast<int> (state.range (0));
    const auto size = static_cast<std::size_t> (n);
    float* x = fftwf_alloc_real (size);
    float* re = fftwf_alloc_real (size / 2 + 1);
    float* im = fftwf_alloc_real (size / 2 + 1);
    fftwf_iodim dimension{ n, 1, 1 };
    // FFTW's fastest inverse real plans overwrite their input (ours leave it alone); refilling
    // the bins before every run would be timed with it, and FFTW's time does not depend on the values.
    fftwf_plan plan =
        forward ? fftwf_plan_guru_split_dft_r2c (1, &dimension, 0, nullptr, x, re, im, FFTW_PATIENT)
                : fftwf_plan_guru_split_dft_c2r (1, &dimension, 0, nullptr, re, im, x, FFTW_PATIENT);
    const auto input = randomFloats (size, 3);
    std::copy (input.begin(), input.end(), x);
    if (!forward)
    {
        fftwf_plan bins = fftwf_plan_guru_split_dft_r2c (1, &dimension, 0, nullptr, x, re, im, FFTW_ESTIMATE);
        std::copy (input.begin(), input.end(), x);
        fftwf_execute (bins);
        fftwf_destroy_plan (bins);
    }
    timeTransform (state,
                   [&]
                   {
                       fftwf_execute (plan);
                       benchmark::DoNotOptimize (x);
                       benchmark::DoNotOptimize (re);
                   });
    fftwf_destroy_plan (plan);
    fftwf_free (x);
    fftwf_free (re);
    fftwf_free (im);
}

// FFTW's real transform with its own interleaved bins (fftwf_complex), in case that plan is faster
// than the split one.
void fftwRealInterleaved (benchmark::State& state, bool forward)
{
    const auto n = static_cast<int> (state.range (0));
    const auto size = static_cast<std::size_t> (n);
    float* x = fftwf_alloc_real (size);
    fftwf_complex* bins = fftwf_alloc_complex (size / 2 + 1);
    fftwf_plan plan = forward ? fftwf_plan_dft_r2c_1d (n, x, bins, FFTW_PATIENT)
                              : fftwf_plan_dft_c2r_1d (n, bins, x, FFTW_PATIENT);
    const auto input = randomFloats (size, 3);
    std::copy (input.begin(), input.end(), x);
    if (!forward)
    {
        fftwf_plan toBins = fftwf_plan_dft_r2c_1d (n, x, bins, FFTW_ESTIMATE);
        std::copy (input.begin(), input.end(), x);
        fftwf_execute (toBins);
        fftwf_destroy_plan (toBins);
    }
    timeTransform (state,
                   [&]
                   {
                       fftwf_execute (plan);
                       benchmark::DoNotOptimize (x);
                       benchmark::DoNotOptimize (bins);
                   });
    fftwf_destroy_plan (plan);
    fftwf_free (x);
    fftwf_free (bins);
}

// Each size and direction: the project's transform, then FFTW's (for real transforms with split
// and with interleaved bins), with the minimum over the repetitions beside the mean and median.
void registerPair (const std::string& kind, void (*project) (benchmark::State&, bool),
                   void (*fftw) (benchmark::State&, bool), std::int64_t n, bool withInterleaved = false)
{
    for (const bool forward : { true, false })
    {
        const std::string direction = forward ? "forward" : "inverse";
        benchmark::RegisterBenchmark ((kind + "/" + std::to_string (n) + "/" + direction).c_str(), project,
                                      forward)
            ->Arg (n)
            ->ComputeStatistics ("min", minimum)
            ->Unit (benchmark::kMicrosecond);
        benchmark::RegisterBenchmark (("FFTW " + kind + "/" + std::to_string (n) + "/" + direction).c_str(),
                                      fftw, forward)
            ->Arg (n)
            ->ComputeStatistics ("min", minimum)
            ->Unit (benchmark::kMicrosecond);
        if (withInterleaved)
            benchmark::RegisterBenchmark (
                ("FFTW interleaved " + kind + "/" + std::to_string (n) + "/" + direction).c_str(),
                fftwRealInterleaved, forward)
                ->Arg (n)
                ->ComputeStatistics ("min", minimum)
                ->Unit (benchmark::kMicrosecond);
    }
}

// The sizes the project runs: the STFT's half-bin transforms (6144 at 44.1 and 48 kHz, 3072 and
// 4096 at lower rates) on complex plans of half the size, and the grain stretcher's plain real
// transforms of 8 hops (4096 and 8192 at the usual hops).
const bool fftBenchmarksRegistered = []
{
    for (const std::int64_t n : { 3072, 2048, 1536, 4096 })
        registerPair ("SplitComplexFFT", splitComplex, fftwSplitComplex, n);
    for (const std::int64_t n : { 6144, 3072, 4096 })
        registerPair ("HalfBinRealFFT", halfBinReal, fftwReal, n, true);
    for (const std::int64_t n : { 4096, 8192, 2048 })
        registerPair ("RealFFT", plainReal, fftwReal, n, true);
    return true;
}();
} // namespace

BENCHMARK (resynthEngineProcess)
    ->Name ("ResynthEngine/process/mono")
    ->Args ({ 1, static_cast<int> (Material::harmonics), 0 })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (resynthEngineProcess)
    ->Name ("ResynthEngine/process/stereo")
    ->Args ({ 2, static_cast<int> (Material::harmonics), 0 })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (resynthEngineProcess)
    ->Name ("ResynthEngine/process/mono/plucked")
    ->Args ({ 1, static_cast<int> (Material::plucked), 0 })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (resynthEngineProcess)
    ->Name ("ResynthEngine/process/mono/noise+10cents")
    ->Args ({ 1, static_cast<int> (Material::noise), 10 })
    ->Unit (benchmark::kMicrosecond);
