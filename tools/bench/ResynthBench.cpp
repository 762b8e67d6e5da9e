// Throughput of the UNI B resynthesis engine and of the project's FFT, the FFT timed beside FFTW
// (single precision, split arrays, measured plans) in the same run.

#include "resynth/RealFFT.h"
#include "resynth/ResynthEngine.h"
#include "resynth/SimdPath.h"
#include "resynth/SplitComplexFFT.h"
#include "tests/engine/EngineTestSignals.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <random>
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

void splitComplexForward (benchmark::State& state)
{
    const auto n = static_cast<std::size_t> (state.range (0));
    SplitComplexFFT fft;
    fft.setSize (n);
    const auto re = randomFloats (n, 1), im = randomFloats (n, 2);
    std::vector<float> outRe (n), outIm (n);
    for (auto _ : state)
    {
        fft.forward (re.data(), im.data(), outRe.data(), outIm.data());
        benchmark::DoNotOptimize (outRe.data());
        benchmark::ClobberMemory();
    }
}

void fftwSplitComplexForward (benchmark::State& state)
{
    const auto n = static_cast<int> (state.range (0));
    float* re = fftwf_alloc_real (static_cast<std::size_t> (n));
    float* im = fftwf_alloc_real (static_cast<std::size_t> (n));
    float* outRe = fftwf_alloc_real (static_cast<std::size_t> (n));
    float* outIm = fftwf_alloc_real (static_cast<std::size_t> (n));
    fftwf_iodim dimension{ n, 1, 1 };
    // FFTW's split-array transform computes exp (-2 pi i ...) when given (re, im).
    fftwf_plan plan =
        fftwf_plan_guru_split_dft (1, &dimension, 0, nullptr, re, im, outRe, outIm, FFTW_MEASURE);
    const auto inRe = randomFloats (static_cast<std::size_t> (n), 1),
               inIm = randomFloats (static_cast<std::size_t> (n), 2);
    std::copy (inRe.begin(), inRe.end(), re);
    std::copy (inIm.begin(), inIm.end(), im);
    for (auto _ : state)
    {
        fftwf_execute_split_dft (plan, re, im, outRe, outIm);
        benchmark::DoNotOptimize (outRe);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan (plan);
    fftwf_free (re);
    fftwf_free (im);
    fftwf_free (outRe);
    fftwf_free (outIm);
}

void realForward (benchmark::State& state)
{
    const auto n = static_cast<std::size_t> (state.range (0));
    RealFFT fft;
    fft.setSize (n);
    const auto x = randomFloats (n, 3);
    std::vector<float> re (n / 2 + 1), im (n / 2 + 1);
    for (auto _ : state)
    {
        fft.forward (x.data(), re.data(), im.data());
        benchmark::DoNotOptimize (re.data());
        benchmark::ClobberMemory();
    }
}

void fftwRealForward (benchmark::State& state)
{
    const auto n = static_cast<int> (state.range (0));
    float* x = fftwf_alloc_real (static_cast<std::size_t> (n));
    float* re = fftwf_alloc_real (static_cast<std::size_t> (n / 2 + 1));
    float* im = fftwf_alloc_real (static_cast<std::size_t> (n / 2 + 1));
    fftwf_iodim dimension{ n, 1, 1 };
    fftwf_plan plan = fftwf_plan_guru_split_dft_r2c (1, &dimension, 0, nullptr, x, re, im, FFTW_MEASURE);
    const auto input = randomFloats (static_cast<std::size_t> (n), 3);
    std::copy (input.begin(), input.end(), x);
    for (auto _ : state)
    {
        fftwf_execute_split_dft_r2c (plan, x, re, im);
        benchmark::DoNotOptimize (re);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan (plan);
    fftwf_free (x);
    fftwf_free (re);
    fftwf_free (im);
}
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

// Each size: the project's transform, then FFTW's.
BENCHMARK (splitComplexForward)->Name ("SplitComplexFFT/3072")->Arg (3072)->Unit (benchmark::kMicrosecond);
BENCHMARK (fftwSplitComplexForward)
    ->Name ("FFTW split complex/3072")
    ->Arg (3072)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (splitComplexForward)->Name ("SplitComplexFFT/2048")->Arg (2048)->Unit (benchmark::kMicrosecond);
BENCHMARK (fftwSplitComplexForward)
    ->Name ("FFTW split complex/2048")
    ->Arg (2048)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (splitComplexForward)->Name ("SplitComplexFFT/4096")->Arg (4096)->Unit (benchmark::kMicrosecond);
BENCHMARK (fftwSplitComplexForward)
    ->Name ("FFTW split complex/4096")
    ->Arg (4096)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (splitComplexForward)->Name ("SplitComplexFFT/8192")->Arg (8192)->Unit (benchmark::kMicrosecond);
BENCHMARK (fftwSplitComplexForward)
    ->Name ("FFTW split complex/8192")
    ->Arg (8192)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (realForward)->Name ("RealFFT/4096")->Arg (4096)->Unit (benchmark::kMicrosecond);
BENCHMARK (fftwRealForward)->Name ("FFTW split real/4096")->Arg (4096)->Unit (benchmark::kMicrosecond);
BENCHMARK (realForward)->Name ("RealFFT/8192")->Arg (8192)->Unit (benchmark::kMicrosecond);
BENCHMARK (fftwRealForward)->Name ("FFTW split real/8192")->Arg (8192)->Unit (benchmark::kMicrosecond);
