#include "resynth/ResynthEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Reaches the engine's block state so that the spectral stages can be driven and inspected directly.
struct ResynthEngineTestAccess
{
    using Complex = std::complex<float>;
    using Row = ResynthEngine::Row;

    // A complex band value of one channel: input, previousInput or output.
    enum class Field
    {
        input,
        previousInput,
        output
    };

    static Complex band (ResynthEngine& e, Field f, int channel, int b)
    {
        const auto [re, im] = rows (f);
        return { e.row (channel, re)[b], e.row (channel, im)[b] };
    }
    static void setBand (ResynthEngine& e, Field f, int channel, int b, Complex value)
    {
        const auto [re, im] = rows (f);
        e.row (channel, re)[b] = value.real();
        e.row (channel, im)[b] = value.imag();
    }
    static float inputEnergy (ResynthEngine& e, int channel, int b)
    {
        return e.row (channel, Row::inputEnergy)[b];
    }
    static int channels (ResynthEngine& e) { return e.channels; }
    static int bands (ResynthEngine& e) { return e.bands; }
    static auto& outputMap (ResynthEngine& e) { return e.outputMap; }
    static auto& peaks (ResynthEngine& e) { return e.peaks; }
    static auto& random (ResynthEngine& e) { return e.random; }
    static auto& stft (ResynthEngine& e) { return e.stft; }
    static float& timeFactor (ResynthEngine& e) { return e.timeFactor; }
    static float& transposeFactor (ResynthEngine& e) { return e.transposeFactor; }
    static bool& newSpectrum (ResynthEngine& e) { return e.newSpectrum; }
    static bool& mappedFrequencies (ResynthEngine& e) { return e.mappedFrequencies; }
    static bool& reanalysePrevious (ResynthEngine& e) { return e.reanalysePrevious; }
    static std::uint64_t& samplesSinceBlock (ResynthEngine& e) { return e.samplesSinceBlock; }
    static int& previousInputOffset (ResynthEngine& e) { return e.previousInputOffset; }
    static std::int64_t& silentSamples (ResynthEngine& e) { return e.silentSamples; }
    static void processBlockSpectra (ResynthEngine& e) { e.processBlockSpectra(); }
    // Runs the engine's loops on the given path instead of the one the process chose.
    static void useKernels (ResynthEngine& e, corvane::simd::Path path)
    {
        e.kernels = &ResynthKernels::forPath (path);
    }

private:
    static std::pair<Row, Row> rows (Field f)
    {
        switch (f)
        {
            case Field::input:
                return { Row::inputRe, Row::inputIm };
            case Field::previousInput:
                return { Row::previousRe, Row::previousIm };
            case Field::output:
                break;
        }
        return { Row::outputRe, Row::outputIm };
    }
};

namespace
{
using Access = ResynthEngineTestAccess;
using Field = Access::Field;
using Complex = std::complex<float>;

constexpr std::uint32_t seed = 260902;
constexpr int block44 = 5292, interval44 = 1323;
constexpr double twoPi = 6.283185307179586;

// Runs mono calls of `chunk` input samples and `chunk + extra` output samples over a whole signal.
std::vector<float> render (ResynthEngine& engine, const std::vector<float>& input, int chunk, int extra = 0)
{
    std::vector<float> output;
    std::vector<float> buffer (static_cast<std::size_t> (chunk + extra));
    for (std::size_t p = 0; p + static_cast<std::size_t> (chunk) <= input.size();
         p += static_cast<std::size_t> (chunk))
    {
        const float* in = input.data() + p;
        float* out = buffer.data();
        engine.process (&in, chunk, &out, chunk + extra);
        output.insert (output.end(), buffer.begin(), buffer.end());
    }
    return output;
}

std::vector<float> sine (double frequency, float amplitude, std::size_t length, double sampleRate = 44100.0)
{
    std::vector<float> x (length);
    for (std::size_t t = 0; t < length; ++t)
        x[t] = amplitude *
               static_cast<float> (std::sin (twoPi * frequency * static_cast<double> (t) / sampleRate));
    return x;
}

// Frequency of the strongest component near `guess`, from a Hann-windowed DTFT over [from, end).
double peakFrequency (const std::vector<float>& y, std::size_t from, double guess,
                      double sampleRate = 44100.0)
{
    const std::size_t n = y.size() - from;
    const auto magnitude = [&] (double f)
    {
        std::complex<double> sum = 0.0;
        const std::complex<double> step = std::polar (1.0, -twoPi * f / sampleRate);
        std::complex<double> rotor = 1.0;
        for (std::size_t t = 0; t < n; ++t)
        {
            const double w = 0.5 - 0.5 * std::cos (twoPi * static_cast<double> (t) / static_cast<double> (n));
            sum += w * static_cast<double> (y[from + t]) * rotor;
            rotor *= step;
        }
        return std::abs (sum);
    };
    // Coarse grid, then a golden-section refinement of the best cell.
    double best = guess, bestMagnitude = 0.0;
    for (double f = guess * 0.9; f <= guess * 1.1; f += 0.5)
        if (const double m = magnitude (f); m > bestMagnitude)
        {
            bestMagnitude = m;
            best = f;
        }
    double lo = best - 0.5, hi = best + 0.5;
    const double ratio = 0.6180339887498949;
    for (int i = 0; i < 30; ++i)
    {
        const double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo);
        if (magnitude (a) > magnitude (b))
            hi = b;
        else
            lo = a;
    }
    return 0.5 * (lo + hi);
}

double rms (const std::vector<float>& y, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t t = from; t < y.size(); ++t)
        sum += static_cast<double> (y[t]) * y[t];
    return std::sqrt (sum / static_cast<double> (y.size() - from));
}

// Configuration and latency ---------------------------------------------------------------------

TEST (ResynthEngineSetup, LatenciesAddUpToTheBlock)
{
    struct Case
    {
        int block, interval, inputLatency, outputLatency;
    };
    const Case cases[] = { { 5292, 1323, 2646, 2646 }, { 5760, 1440, 2880, 2880 }, { 101, 25, 51, 50 } };
    for (const auto& c : cases)
    {
        ResynthEngine engine (seed);
        engine.configure (2, c.block, c.interval);
        EXPECT_EQ (engine.inputLatency(), c.inputLatency) << c.block;
        EXPECT_EQ (engine.outputLatency(), c.outputLatency) << c.block;
    }
}

TEST (ResynthEngineSetup, TransposeFactorFromSemitones)
{
    ResynthEngine engine (seed);
    engine.configure (1, 64, 16);
    const std::pair<float, float> cases[] = {
        { 0.0f, 1.0f }, { 12.0f, 2.0f }, { -12.0f, 0.5f }, { 1.0f, 1.0594631f }
    };
    for (const auto& [semitones, factor] : cases)
    {
        engine.setTransposeSemitones (semitones);
        EXPECT_EQ (Access::transposeFactor (engine), factor) << semitones;
    }
}

// Block scheduling ---------------------------------------------------------------------------------

TEST (ResynthEngineBlocks, FirstBlockDrawsThenEqualCountsSettle)
{
    ResynthEngine engine (seed);
    engine.configure (1, block44, interval44);
    const int bands = static_cast<int> (Access::stft (engine).getBands());
    const auto input = sine (440.0, 0.5f, 256);

    // The first block sees an input interval of 1: new input, re-analysis, time factor = interval,
    // and so one random distance per band and direction (none below band 0, none above the last).
    std::vector<float> out (256);
    const float* in = input.data();
    float* o = out.data();
    engine.process (&in, 256, &o, 256);
    EXPECT_TRUE (Access::newSpectrum (engine));
    EXPECT_TRUE (Access::reanalysePrevious (engine));
    EXPECT_EQ (Access::timeFactor (engine), static_cast<float> (interval44));

    std::mt19937 reference (seed);
    reference.discard (static_cast<unsigned long long> (2 * bands - 2));
    auto engineRandom = Access::random (engine);
    EXPECT_EQ (engineRandom(), reference());

    // Equal input and output counts map block starts one to one: interval in, time factor 1.
    const auto more = sine (440.0, 0.5f, 256 * 30);
    render (engine, more, 256);
    EXPECT_TRUE (Access::newSpectrum (engine));
    EXPECT_FALSE (Access::reanalysePrevious (engine));
    EXPECT_EQ (Access::timeFactor (engine), 1.0f);
    auto later = Access::random (engine);
    reference = std::mt19937 (seed);
    reference.discard (static_cast<unsigned long long> (2 * bands - 2));
    EXPECT_EQ (later(), reference()) << "no draws at time factor 1";
}

struct OffsetCase
{
    int startIndex, inputSamples, outputSamples, expectedOffset;
};

// A block starting at output index o analyses the input up to (not including) round (o * in / out).
TEST (ResynthEngineBlocks, BlockAnalysesTheInputUpToItsMappedOffset)
{
    const OffsetCase cases[] = {
        { 100, 256, 300, 85 }, { 150, 256, 300, 128 }, { 3, 5, 6, 3 }, { 1, 1, 2, 1 }, { 0, 256, 256, 0 }
    };
    std::mt19937 generator (9);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("start " + std::to_string (c.startIndex) + ", " + std::to_string (c.inputSamples) +
                      " in, " + std::to_string (c.outputSamples) + " out");
        ResynthEngine engine (seed);
        engine.configure (1, block44, interval44);
        std::vector<float> input (static_cast<std::size_t> (c.inputSamples));
        for (auto& v : input)
            v = uniform (generator);

        // Make the block start fall on the requested output index.
        Access::samplesSinceBlock (engine) = interval44 - static_cast<std::uint64_t> (c.startIndex);
        std::vector<float> out (static_cast<std::size_t> (c.outputSamples));
        const float* in = input.data();
        float* o = out.data();
        engine.process (&in, c.inputSamples, &o, c.outputSamples);
        EXPECT_EQ (Access::previousInputOffset (engine), c.expectedOffset - c.inputSamples);

        // The same analysis from a fresh STFT fed exactly the samples before the offset.
        ResynthSTFT reference;
        reference.configure (1, 1, block44, interval44 + 1);
        reference.setInterval (interval44);
        reference.reset (0.1f);
        reference.writeInput (0, 0, static_cast<std::uint64_t> (c.expectedOffset), input.data());
        reference.moveInput (static_cast<std::uint64_t> (c.expectedOffset));
        reference.analyse (0, 0);
        for (std::uint64_t b = 0; b < reference.getBands(); ++b)
            ASSERT_EQ (Access::band (engine, Field::input, 0, static_cast<int> (b)),
                       reference.spectrum (0)[b])
                << "band " << b;
    }
}

TEST (ResynthEngineBlocks, CallWithoutOutputStoresItsInput)
{
    ResynthEngine engine (seed);
    engine.configure (1, 64, 16);
    const auto input = sine (3000.0, 0.5f, 40);
    float untouched = 123.0f;
    const float* in = input.data();
    float* o = &untouched;
    engine.process (&in, 40, &o, 0);

    EXPECT_EQ (untouched, 123.0f);
    EXPECT_EQ (Access::previousInputOffset (engine), -1 - 40);
    EXPECT_EQ (Access::samplesSinceBlock (engine), ~std::uint64_t{ 0 });
    auto& stft = Access::stft (engine);
    stft.analyse (0, 0);
    float energy = 0.0f;
    for (std::uint64_t b = 0; b < stft.getBands(); ++b)
        energy += std::norm (stft.spectrum (0)[b]);
    EXPECT_GT (energy, 1.0f);
}

TEST (ResynthEngineBlocks, CallWithoutInputResynthesisesFromTheBandStates)
{
    ResynthEngine engine (seed);
    engine.configure (1, 64, 16);
    render (engine, sine (3000.0, 0.5f, 64 * 8), 64);
    const auto silentBefore = Access::silentSamples (engine);

    std::vector<float> out (48);
    const float* in = nullptr;
    float* o = out.data();
    engine.process (&in, 0, &o, 48);

    // Counted as silent, adding nothing; the later blocks of the call find no new input.
    EXPECT_EQ (Access::silentSamples (engine), silentBefore);
    EXPECT_FALSE (Access::newSpectrum (engine));
    EXPECT_EQ (Access::timeFactor (engine), 16.0f);
    EXPECT_GT (rms (out, 0), 0.01);
}

// Silence ---------------------------------------------------------------------------------------

class ResynthEngineSilence : public ::testing::Test
{
protected:
    void SetUp() override { engine.configure (2, block44, interval44); }

    // A call of quiet samples below the silence floor, different in every call and channel.
    void quietCall (int inputSamples, int outputSamples)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            input[ch].resize (static_cast<std::size_t> (inputSamples));
            for (int i = 0; i < inputSamples; ++i)
                input[ch][static_cast<std::size_t> (i)] =
                    1e-11f * static_cast<float> ((i + calls * 7 + ch * 3) % 50);
            output[ch].assign (static_cast<std::size_t> (outputSamples), -1.0f);
        }
        run (inputSamples, outputSamples);
    }

    // A call of a steady sine per channel, continuing where the last loud call ended.
    void loudCall (int samples)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            input[ch].resize (static_cast<std::size_t> (samples));
            for (int i = 0; i < samples; ++i)
                input[ch][static_cast<std::size_t> (i)] =
                    0.3f * static_cast<float> (std::sin (twoPi * (500.0 + 100.0 * ch) *
                                                         static_cast<double> (loudSamples + i) / 44100.0));
            output[ch].assign (static_cast<std::size_t> (samples), -1.0f);
        }
        loudSamples += samples;
        run (samples, samples);
    }

    void run (int inputSamples, int outputSamples)
    {
        const float* in[2] = { input[0].data(), input[1].data() };
        float* out[2] = { output[0].data(), output[1].data() };
        engine.process (in, inputSamples, out, outputSamples);
        ++calls;
    }

    bool outputCopiesInput() const { return output[0] == input[0] && output[1] == input[1]; }

    bool outputIsFinite() const
    {
        for (const auto& channel : output)
            for (const float v : channel)
                if (!std::isfinite (v))
                    return false;
        return true;
    }

    ResynthEngine engine{ seed };
    std::vector<float> input[2], output[2];
    int calls = 0;
    long loudSamples = 0;
};

TEST_F (ResynthEngineSilence, PassThroughStartsAfterTwoBlocksAndEndsAtOnce)
{
    loudCall (256);
    // 42 calls count 10752 >= 2 x 5292 silent samples; the 43rd call is the first passed through.
    for (int i = 0; i < 42; ++i)
    {
        quietCall (256, 256);
        ASSERT_FALSE (outputCopiesInput()) << "call " << i;
    }
    quietCall (256, 256);
    EXPECT_TRUE (outputCopiesInput());
    for (int ch = 0; ch < Access::channels (engine); ++ch)
        for (int b = 0; b < Access::bands (engine); ++b)
        {
            ASSERT_EQ (Access::band (engine, Field::input, ch, b), Complex{});
            ASSERT_EQ (Access::band (engine, Field::previousInput, ch, b), Complex{});
            ASSERT_EQ (Access::band (engine, Field::output, ch, b), Complex{});
            ASSERT_EQ (Access::inputEnergy (engine, ch, b), 0.0f);
        }
    EXPECT_EQ (Access::samplesSinceBlock (engine), ~std::uint64_t{ 0 });

    // More output than input repeats the input; no input gives zeros.
    quietCall (256, 260);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 260; ++i)
            ASSERT_EQ (output[ch][static_cast<std::size_t> (i)],
                       input[ch][static_cast<std::size_t> (i % 256)]);
    quietCall (0, 20);
    EXPECT_EQ (output[0], std::vector<float> (20, 0.0f));

    // A loud call is processed normally at once: resynthesised, not copied, and finite; from then
    // on the output is the input delayed by the latency, as in any run at equal counts.
    loudCall (256);
    EXPECT_FALSE (outputCopiesInput());
    EXPECT_TRUE (outputIsFinite());
    std::vector<float> loudIn[2], loudOut[2];
    for (int call = 0; call < 120; ++call)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            loudIn[ch].insert (loudIn[ch].end(), input[ch].begin(), input[ch].end());
            loudOut[ch].insert (loudOut[ch].end(), output[ch].begin(), output[ch].end());
        }
        loudCall (256);
        ASSERT_TRUE (outputIsFinite()) << "call " << call;
    }
    const std::size_t latency = block44;
    for (int ch = 0; ch < 2; ++ch)
    {
        double error = 0.0, energy = 0.0;
        for (std::size_t t = 3 * latency; t < loudOut[ch].size(); ++t)
        {
            const double d = loudOut[ch][t] - loudIn[ch][t - latency];
            error += d * d;
            energy += static_cast<double> (loudIn[ch][t - latency]) * loudIn[ch][t - latency];
        }
        EXPECT_LT (10.0 * std::log10 (error / energy), -100.0) << "channel " << ch;
    }

    // The count of silence starts again.
    quietCall (256, 256);
    EXPECT_FALSE (outputCopiesInput());
}

// Spectral processing on a small engine (transform 64, 32 bands, long step 4) ----------------------

class SpectralStages : public ::testing::Test
{
protected:
    static constexpr int bands = 32;

    void configure (int channels)
    {
        engine.configure (channels, 64, 16);
        ASSERT_EQ (Access::stft (engine).getBands(), static_cast<std::uint64_t> (bands));
        Access::timeFactor (engine) = 1.0f;
        Access::newSpectrum (engine) = true;
    }

    // Fills the inputs of a channel with a magnitude per band and pseudo-random phases.
    void setInput (int channel, const std::vector<float>& magnitudes, unsigned phaseSeed)
    {
        std::mt19937 generator (phaseSeed);
        std::uniform_real_distribution<float> phase (-3.14159f, 3.14159f);
        for (int b = 0; b < bands; ++b)
        {
            const float magnitude = magnitudes[static_cast<std::size_t> (b)];
            // In this order: the phases drawn are part of each case.
            const Complex input = std::polar (magnitude, phase (generator));
            const Complex previousInput = std::polar (magnitude, phase (generator));
            const Complex output = std::polar (1.0f, phase (generator));
            Access::setBand (engine, Field::input, channel, b, input);
            Access::setBand (engine, Field::previousInput, channel, b, previousInput);
            Access::setBand (engine, Field::output, channel, b, output);
        }
    }

    void transpose (float factor)
    {
        Access::transposeFactor (engine) = factor;
        Access::mappedFrequencies (engine) = true;
    }

    std::vector<Complex> outputs (int channel)
    {
        std::vector<Complex> result;
        for (int b = 0; b < bands; ++b)
            result.push_back (Access::band (engine, Field::output, channel, b));
        return result;
    }

    ResynthEngine engine{ seed };
    const std::vector<float> flat = std::vector<float> (bands, 1.0f);
};

TEST_F (SpectralStages, UnmappedBlocksReadTheirOwnBands)
{
    configure (1);
    setInput (0, flat, 1);
    Access::processBlockSpectra (engine);
    for (int b = 0; b < bands; ++b)
    {
        EXPECT_EQ (Access::outputMap (engine)[static_cast<std::size_t> (b)].sourceBin,
                   static_cast<float> (b));
        EXPECT_EQ (Access::outputMap (engine)[static_cast<std::size_t> (b)].gradient, 1.0f);
    }

    // Without energy anywhere a mapped block finds no peak and keeps the identity map.
    configure (1);
    setInput (0, std::vector<float> (bands, 0.0f), 2);
    transpose (1.5f);
    Access::processBlockSpectra (engine);
    EXPECT_TRUE (Access::peaks (engine).empty());
    for (int b = 0; b < bands; ++b)
        EXPECT_EQ (Access::outputMap (engine)[static_cast<std::size_t> (b)].sourceBin,
                   static_cast<float> (b));
}

TEST_F (SpectralStages, OnePeakShiftsEveryBandByItsOffset)
{
    configure (1);
    std::vector<float> magnitudes (bands, 0.0f);
    magnitudes[10] = 100.0f;
    setInput (0, magnitudes, 3);
    const float factor = 1.0594631f;
    transpose (factor);
    Access::processBlockSpectra (engine);

    ASSERT_EQ (Access::peaks (engine).size(), 1u);
    const auto peak = Access::peaks (engine).front();
    EXPECT_EQ (peak.inputBin, 10.0f);
    EXPECT_FLOAT_EQ (peak.outputBin, 10.5f * factor - 0.5f);
    for (int b = 0; b < bands; ++b)
    {
        const auto m = Access::outputMap (engine)[static_cast<std::size_t> (b)];
        EXPECT_FLOAT_EQ (m.sourceBin, static_cast<float> (b) + (peak.inputBin - peak.outputBin)) << b;
        EXPECT_EQ (m.gradient, 1.0f) << b;
    }
}

TEST_F (SpectralStages, TwoPeaksBlendTheirOffsetsAndTheLastOneOverwritesTheBandBelowIt)
{
    configure (1);
    std::vector<float> magnitudes (bands, 0.0f);
    magnitudes[5] = 100.0f;
    magnitudes[20] = 100.0f;
    setInput (0, magnitudes, 4);
    transpose (1.5f);
    Access::processBlockSpectra (engine);

    ASSERT_EQ (Access::peaks (engine).size(), 2u);
    // Output positions 7.75 and 30.25: offsets -2.75 below and at the first, -10.25 from the second.
    const auto& map = Access::outputMap (engine);
    for (int b = 0; b <= 7; ++b)
        EXPECT_FLOAT_EQ (map[static_cast<std::size_t> (b)].sourceBin, static_cast<float> (b) - 2.75f) << b;
    for (int b = 8; b < 30; ++b)
    {
        // Between the peaks the offset eases monotonically from one to the other.
        const float offset = map[static_cast<std::size_t> (b)].sourceBin - static_cast<float> (b);
        EXPECT_LT (offset, -2.75f) << b;
        EXPECT_GT (offset, -10.25f) << b;
        EXPECT_LT (map[static_cast<std::size_t> (b + 1)].sourceBin - static_cast<float> (b + 1), offset) << b;
        EXPECT_GT (map[static_cast<std::size_t> (b)].gradient, 0.0f) << b;
        EXPECT_LT (map[static_cast<std::size_t> (b)].gradient, 1.0f) << b;
    }
    // Band 30 lies below 30.25 but takes the constant offset of the last peak.
    EXPECT_FLOAT_EQ (map[30].sourceBin, 30.0f - 10.25f);
    EXPECT_EQ (map[30].gradient, 1.0f);
    EXPECT_FLOAT_EQ (map[31].sourceBin, 31.0f - 10.25f);
}

TEST_F (SpectralStages, TimeFactorLimitsAndRandomisedDistances)
{
    struct Case
    {
        float timeFactor;
        int draws;
    };
    // At most 2 the distance is the time factor itself (never below 0.5); above 2 it is drawn per
    // band and direction: bands - 1 downward and bands - 1 upward draws.
    const Case cases[] = { { 0.3f, 0 }, { 2.0f, 0 }, { 3.0f, 2 * bands - 2 }, { 16.0f, 2 * bands - 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.timeFactor);
        configure (1);
        setInput (0, flat, 5);
        Access::timeFactor (engine) = c.timeFactor;
        std::mt19937 reference = Access::random (engine);
        Access::processBlockSpectra (engine);
        reference.discard (static_cast<unsigned long long> (c.draws));
        EXPECT_EQ (Access::random (engine), reference);
    }

    // 0.3 is used as 0.5.
    const auto run = [this] (float timeFactor)
    {
        configure (1);
        setInput (0, flat, 6);
        Access::timeFactor (engine) = timeFactor;
        Access::processBlockSpectra (engine);
        return outputs (0);
    };
    EXPECT_EQ (run (0.3f), run (0.5f));
    EXPECT_NE (run (0.7f), run (0.5f));
}

TEST_F (SpectralStages, LoudestChannelLeadsAndTiesGoToTheLowerChannel)
{
    // Channel 1 holds channel 0's values with real and imaginary parts swapped: bit-identical
    // energies (a tie in every band) but different phase relations between the bands. The leader
    // decides each band from its own neighbours; the other channel follows with its own offset.
    const auto run = [this] (float gain0, float gain1)
    {
        configure (2);
        setInput (0, flat, 7);
        setInput (1, flat, 8); // phase memory of channel 1
        for (int b = 0; b < bands; ++b)
        {
            const Complex input = Access::band (engine, Field::input, 0, b);
            const Complex previousInput = Access::band (engine, Field::previousInput, 0, b);
            Access::setBand (engine, Field::input, 1, b, Complex (input.imag(), input.real()) * gain1);
            Access::setBand (engine, Field::previousInput, 1, b,
                             Complex (previousInput.imag(), previousInput.real()) * gain1);
            Access::setBand (engine, Field::input, 0, b, input * gain0);
            Access::setBand (engine, Field::previousInput, 0, b, previousInput * gain0);
        }
        Access::processBlockSpectra (engine);
        auto both = outputs (0);
        const auto second = outputs (1);
        both.insert (both.end(), second.begin(), second.end());
        return both;
    };
    const auto tie = run (1.0f, 1.0f);
    const auto firstLeads = run (1.0001f, 1.0f);
    const auto secondLeads = run (1.0f, 1.0001f);

    double toFirst = 0.0, toSecond = 0.0;
    for (std::size_t i = 0; i < tie.size(); ++i)
    {
        toFirst = std::max (toFirst, static_cast<double> (std::abs (tie[i] - firstLeads[i])));
        toSecond = std::max (toSecond, static_cast<double> (std::abs (tie[i] - secondLeads[i])));
    }
    EXPECT_LT (toFirst, 1e-3);
    EXPECT_GT (toSecond, 0.1);
}

// Sources below band 0 or above the last band read 0 there (the rows' guard bands): an output band
// whose source lies more than a band outside the spectrum gets no energy and outputs exactly 0.
TEST_F (SpectralStages, SourcesOutsideTheSpectrumReadZero)
{
    struct Case
    {
        int peakBand;
        float factor;
        int firstOutside, endOutside; // output bands whose both neighbours lie outside
        int insideBand;               // an output band whose source is the peak
    };
    // Peak 10 x 1.5: output 15.25, offset -5.25, bands 0 to 3 read below -2. Peak 25 x 0.6: output
    // 14.8, offset +10.2, bands 21 to 31 read at 31.2 and above (band 31 of the input is silent).
    const Case cases[] = { { 10, 1.5f, 0, 4, 15 }, { 25, 0.6f, 21, bands, 15 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.factor);
        configure (1);
        std::vector<float> magnitudes (bands, 0.0f);
        magnitudes[static_cast<std::size_t> (c.peakBand)] = 100.0f;
        setInput (0, magnitudes, 11);
        transpose (c.factor);
        Access::processBlockSpectra (engine);
        ASSERT_EQ (Access::peaks (engine).size(), 1u);

        const auto out = outputs (0);
        for (int b = c.firstOutside; b < c.endOutside; ++b)
            EXPECT_EQ (out[static_cast<std::size_t> (b)], Complex{}) << "band " << b;
        EXPECT_GT (std::abs (out[static_cast<std::size_t> (c.insideBand)]), 1.0f);
    }
}

TEST_F (SpectralStages, BandWithoutEnergyOutputsZero)
{
    configure (2);
    std::vector<float> magnitudes = flat;
    magnitudes[12] = 0.0f;
    setInput (0, magnitudes, 9);
    setInput (1, magnitudes, 10);
    Access::processBlockSpectra (engine);
    EXPECT_EQ (outputs (0)[12], Complex{});
    EXPECT_EQ (outputs (1)[12], Complex{});
    EXPECT_GT (std::abs (outputs (0)[11]), 0.5f);
}

// Whole engine on audio ---------------------------------------------------------------------------

TEST (ResynthEngineAudio, SameSeedSameOutput)
{
    const auto run = [] (std::uint32_t engineSeed)
    {
        ResynthEngine engine (engineSeed);
        engine.configure (2, block44, interval44);
        engine.setTransposeSemitones (0.07f);
        std::mt19937 generator (1);
        std::normal_distribution<float> noise (0.0f, 0.2f);
        std::vector<float> left (256), right (256), outLeft (600), outRight (600), all;
        for (int call = 0; call < 100; ++call)
        {
            for (int i = 0; i < 256; ++i)
            {
                left[static_cast<std::size_t> (i)] = noise (generator);
                right[static_cast<std::size_t> (i)] =
                    0.5f * left[static_cast<std::size_t> (i)] + noise (generator);
            }
            // Stretching by more than 2 draws random prediction distances in every block.
            const float* in[2] = { left.data(), right.data() };
            float* out[2] = { outLeft.data(), outRight.data() };
            engine.process (in, 256, out, 600);
            all.insert (all.end(), outLeft.begin(), outLeft.end());
            all.insert (all.end(), outRight.begin(), outRight.end());
        }
        return all;
    };
    const auto first = run (seed);
    EXPECT_EQ (first, run (seed));
    EXPECT_NE (first, run (seed + 1));
}

// The loops compiled for AVX2 do exactly what the baseline ones do: one render, bit for bit, on any
// machine. Transposition, stretching by 1 % and beyond 2 (random distances), mono and stereo.
TEST (ResynthEngineAudio, BothCodePathsGiveIdenticalOutput)
{
    if (!corvane::simd::avx2fmaSupported())
        GTEST_SKIP() << "no AVX2/FMA on this machine";

    struct Case
    {
        int channels;
        float semitones;
        int inputPerCall, outputPerCall;
    };
    const Case cases[] = {
        { 1, 0.1f, 256, 259 }, { 2, -0.3f, 256, 253 }, { 2, 0.0f, 256, 259 }, { 1, 1.0f, 100, 256 }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.channels) + " channels, " + std::to_string (c.semitones) +
                      " semitones, " + std::to_string (c.inputPerCall) + " in, " +
                      std::to_string (c.outputPerCall) + " out");
        const auto run = [&c] (corvane::simd::Path path)
        {
            ResynthEngine engine (seed);
            engine.configure (c.channels, block44, interval44);
            Access::useKernels (engine, path);
            engine.setTransposeSemitones (c.semitones);
            std::mt19937 generator (3);
            std::normal_distribution<float> noise (0.0f, 0.1f);
            const auto tone = sine (196.0, 0.4f, 44100);
            std::vector<std::vector<float>> in (
                2, std::vector<float> (static_cast<std::size_t> (c.inputPerCall)));
            std::vector<std::vector<float>> out (
                2, std::vector<float> (static_cast<std::size_t> (c.outputPerCall)));
            std::vector<float> all;
            for (std::size_t p = 0; p + static_cast<std::size_t> (c.inputPerCall) <= tone.size();
                 p += static_cast<std::size_t> (c.inputPerCall))
            {
                for (std::size_t i = 0; i < in[0].size(); ++i)
                {
                    in[0][i] = tone[p + i] + noise (generator);
                    in[1][i] = 0.5f * tone[p + i] - noise (generator);
                }
                const float* inputs[2] = { in[0].data(), in[1].data() };
                float* outputs[2] = { out[0].data(), out[1].data() };
                engine.process (inputs, c.inputPerCall, outputs, c.outputPerCall);
                for (int ch = 0; ch < c.channels; ++ch)
                    all.insert (all.end(), out[static_cast<std::size_t> (ch)].begin(),
                                out[static_cast<std::size_t> (ch)].end());
            }
            return all;
        };
        const auto baseline = run (corvane::simd::Path::baseline);
        const auto avx2 = run (corvane::simd::Path::avx2fma);
        ASSERT_EQ (baseline.size(), avx2.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < baseline.size(); ++i)
            differing += std::memcmp (&baseline[i], &avx2[i], sizeof (float)) != 0 ? 1 : 0;
        EXPECT_EQ (differing, 0u) << "of " << baseline.size() << " samples";
    }
}

TEST (ResynthEngineAudio, SineComesOutDelayedByTheLatencyAtEqualCounts)
{
    for (const double frequency : { 440.0, 3001.0 })
    {
        SCOPED_TRACE (frequency);
        ResynthEngine engine (seed);
        engine.configure (1, block44, interval44);
        const auto input = sine (frequency, 0.5f, 44100 * 2);
        const auto output = render (engine, input, 256);
        const auto latency = static_cast<std::size_t> (engine.inputLatency() + engine.outputLatency());
        ASSERT_EQ (latency, 5292u);

        // Once the pre-filled window products have left, output = input delayed by the latency.
        double error = 0.0, signal = 0.0;
        for (std::size_t t = 3 * latency; t < output.size(); ++t)
        {
            const double d = output[t] - input[t - latency];
            error += d * d;
            signal += static_cast<double> (input[t - latency]) * input[t - latency];
        }
        EXPECT_LT (10.0 * std::log10 (error / signal), -100.0);
    }
}

TEST (ResynthEngineAudio, SineTransposedOneSemitoneUp)
{
    ResynthEngine engine (seed);
    engine.configure (1, block44, interval44);
    engine.setTransposeSemitones (1.0f);
    const auto input = sine (440.0, 0.5f, 44100 * 2);
    const auto output = render (engine, input, 256);

    const std::size_t from = 3 * static_cast<std::size_t> (block44);
    const double expected = 440.0 * std::pow (2.0, 1.0 / 12.0);
    const double measured = peakFrequency (output, from, expected);
    // The peak map moves the peak by the exact ratio, up to 0.045 x (factor - 1) of a band: 0.071
    // cents here (ResynthTranspositionTest measures this over the whole range).
    EXPECT_NEAR (1200.0 * std::log2 (measured / expected), 0.0, 0.075);
    EXPECT_NEAR (20.0 * std::log10 (rms (output, from) / (0.5 / std::sqrt (2.0))), 0.0, 0.5);
}

TEST (ResynthEngineAudio, StretchKeepsPitchAndLevel)
{
    // About 1 % more output than input, and the performer's limits of about 30 % more or less.
    for (const int extra : { 3, 77, -77 })
    {
        SCOPED_TRACE ("256 in, " + std::to_string (256 + extra) + " out");
        ResynthEngine engine (seed);
        engine.configure (1, block44, interval44);
        const auto input = sine (440.0, 0.5f, 44100 * 2);
        const auto output = render (engine, input, 256, extra);

        const std::size_t from = 3 * static_cast<std::size_t> (block44);
        EXPECT_NEAR (1200.0 * std::log2 (peakFrequency (output, from, 440.0) / 440.0), 0.0, 0.5);
        EXPECT_NEAR (20.0 * std::log10 (rms (output, from) / (0.5 / std::sqrt (2.0))), 0.0, 0.1);
    }
}
} // namespace
