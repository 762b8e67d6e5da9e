/*
 * Runs PerformerEngine over seconds of generated audio in 256-sample blocks and measures the
 * output against the input. Lag is measured by cross-correlation, fidelity as a signal-to-error
 * ratio, and pitch from the phase drift of a demodulated sine. The render helper serves the
 * alignment and determinism tests and can switch the seed at one block. The pitch-variation test
 * runs its own loop so it can read the engine's cents after each block through the test-access
 * class. Expectations are given in samples, dB and cents.
 */
#include "engine/PerformerEngine.h"
#include "measures/EngineTestSignals.h"
#include "tests/engine/PerformerEngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

// End to end on audio: alignment with the reported latency, ELECTRIC DI's pitch, determinism.

namespace
{
using Channels = std::vector<std::vector<float>>;

constexpr double sampleRate = 44100.0;

// Only whole 256-sample blocks are processed, so a shorter tail stays zero in the output; this is
// why measurements stop 256 samples before the end. The seed switch happens before the block whose
// first sample is switchAt, so switchAt must be a multiple of 256, and the default of -1 never
// matches.
Channels render (PerformerEngine& engine, const Channels& input, double intensity, double width, bool wetOnly,
                 int switchAt = -1, std::uint32_t switchTo = 0)
{
    const auto channels = (int) input.size();
    const auto length = (int) input[0].size();
    Channels output ((size_t) channels, std::vector<float> ((size_t) length));
    // One buffer is reused for every block and refilled from the input each time.
    juce::AudioBuffer<float> block (channels, 256);

    for (int start = 0; start + 256 <= length; start += 256)
    {
        if (start == switchAt)
            engine.setSeed (switchTo);

        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, input[(size_t) c].data() + start, 256);

        engine.process (block, intensity, 0.0, width, wetOnly);

        for (int c = 0; c < channels; ++c)
            std::copy (block.getReadPointer (c), block.getReadPointer (c) + 256,
                       output[(size_t) c].data() + start);
    }

    return output;
}

/** The lag in [from, to] at which out correlates best with in. */
int bestLag (const std::vector<float>& in, const std::vector<float>& out, int from, int to, int start,
             int length)
{
    // The loop sums out[i] * in[i − lag] over the window, so start − to must not be negative. Only
    // a strictly larger sum replaces the best, so among equal sums the smallest lag wins.
    auto best = from;
    auto bestValue = -1e300;

    for (int lag = from; lag <= to; ++lag)
    {
        double sum = 0.0;

        for (int i = start; i < start + length; ++i)
            sum += (double) out[(size_t) i] * in[(size_t) (i - lag)];

        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }

    return best;
}

double snrDb (const std::vector<float>& in, const std::vector<float>& out, int lag, int start, int end)
{
    double signal = 0.0, error = 0.0;

    for (int i = start; i < end; ++i)
    {
        const auto reference = (double) in[(size_t) (i - lag)];
        signal += reference * reference;
        error += (out[(size_t) i] - reference) * (out[(size_t) i] - reference);
    }

    // The error is floored at 1e-30, so an exact match gives a large finite value instead of
    // dividing by zero.
    return 10.0 * std::log10 (signal / std::max (error, 1e-30));
}

/** Frequency of a steady sine near guessHz, from the slope of its demodulated phase. */
double measureFrequency (const std::vector<float>& x, int start, int end, double guessHz)
{
    constexpr int window = 2048;
    std::vector<double> phases;
    double unwrapped = 0.0, previous = 0.0;

    // Multiplying by a unit phasor at guessHz, with its phase taken from the absolute sample
    // index, leaves each window's sum turning only at the difference between the true and guessed
    // frequencies.
    for (int w = start; w + window <= end; w += window)
    {
        std::complex<double> sum;

        for (int i = w; i < w + window; ++i)
            sum += (double) x[(size_t) i] * std::polar (1.0, -6.283185307179586 * guessHz * i / sampleRate);

        const auto phase = std::arg (sum);
        auto step = phase - previous;
        // The step between windows is wrapped into [−π, π], so the offset from guessHz must stay
        // under 44100 / (2 · 2048), about 10.8 Hz. Example: 7 cents above 440 Hz is about 1.78 Hz,
        // a step of about 0.52 rad per window.
        step -= 6.283185307179586 * std::round (step / 6.283185307179586);
        unwrapped = phases.empty() ? phase : unwrapped + step;
        previous = phase;
        phases.push_back (unwrapped);
    }

    // Least-squares slope of phase over window index.
    const auto n = (double) phases.size();
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;

    for (size_t k = 0; k < phases.size(); ++k)
    {
        sx += (double) k;
        sy += phases[k];
        sxx += (double) k * (double) k;
        sxy += (double) k * phases[k];
    }

    const auto slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    // This needs at least two windows, or the denominator is zero. The slope in radians per window
    // becomes Hz after dividing by 2π · 2048 / 44100.
    return guessHz + slope * sampleRate / (6.283185307179586 * window);
}
} // namespace

TEST (PerformerEngineAudio, UniversalAtIntensityZeroIsTheInputDelayedByTheLatency)
{
    // Intensity 0 holds the delay at the base delay whatever the events do, and DEFAULT adds no
    // pitch: the double must be the input, delayed by exactly the latency the host compensates.
    struct Row
    {
        int kind, channels;
    };

    const Row rows[] = { { (int) RendererKind::universalA, 1 },
                         { (int) RendererKind::universalA, 2 },
                         { (int) RendererKind::universalB, 1 },
                         { (int) RendererKind::universalB, 2 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "kind " << row.kind << ", channels " << row.channels);
        PerformerEngine engine (sampleRate, row.channels, row.kind, 0.0, defaultSeed);
        const auto latency = engine.latencySamples();
        // The correlation starts 8192 samples past the latency, so a search from latency − 1500
        // stays inside the input.
        const auto length = latency + 2 * 44100;
        Channels input;

        for (int c = 0; c < row.channels; ++c)
            input.push_back (EngineTestSignals::whiteNoise (length, 3u + (unsigned) c));

        const auto output = render (engine, input, 0.0, 0.0, true);
        const auto start = latency + 8192;

        for (int c = 0; c < row.channels; ++c)
        {
            EXPECT_EQ (
                bestLag (input[(size_t) c], output[(size_t) c], latency - 1500, latency + 1500, start, 4096),
                latency);
            // Above 60 dB, the residual's power is under a millionth of the signal's.
            EXPECT_GT (snrDb (input[(size_t) c], output[(size_t) c], latency, start, length - 256), 60.0);
        }
    }
}

TEST (PerformerEngineAudio, ElectricDefaultDoubleIsSevenCentsSharp)
{
    for (const auto intensity : { 0.5, 1.0 })
    {
        SCOPED_TRACE (testing::Message() << "intensity " << intensity);
        PerformerEngine engine (sampleRate, 1, (int) RendererKind::electricDI, intensity, defaultSeed);
        const auto length = 4 * 44100;
        const auto input = EngineTestSignals::sine (sampleRate, length, 440.0);
        const auto output = render (engine, { input }, intensity, 1.0, true);

        // The measurement starts 2048 samples after the latency. The same 7 cents within 0.02 is
        // required at both intensities.
        const auto start = engine.latencySamples() + 2048;
        const auto measured = measureFrequency (output[0], start, length, 440.0);
        EXPECT_NEAR (1200.0 * std::log2 (measured / 440.0), 7.0, 0.02);
    }
}

TEST (PerformerEngineAudio, DoublePitchFollowsTheVariation)
{
    struct Row
    {
        RendererKind kind;
        std::uint32_t seed;
        double fixedCents;
    };

    const Row rows[] = { { RendererKind::electricDI, variationSeeds[5], 7.0 },
                         { RendererKind::universalA, variationSeeds[5], 0.0 },
                         { RendererKind::universalB, variationSeeds[4], 0.0 },
                         { RendererKind::universalB, defaultSeed, 0.0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "kind " << (int) row.kind << ", seed " << row.seed);
        PerformerEngine engine (sampleRate, 1, (int) row.kind, 1.0, row.seed);
        const auto length = engine.latencySamples() + 3 * 44100;
        const auto input = EngineTestSignals::sine (sampleRate, length, 440.0);
        std::vector<float> output ((size_t) length);
        std::vector<double> cents;
        juce::AudioBuffer<float> block (1, 256);

        for (int start = 0; start + 256 <= length; start += 256)
        {
            block.copyFrom (0, 0, input.data() + start, 256);
            engine.process (block, 1.0, 0.0, 1.0, true);
            std::copy (block.getReadPointer (0), block.getReadPointer (0) + 256, output.data() + start);
            cents.push_back (PerformerEngineTestAccess::centsNow (engine));
        }

        // The pitch is applied where the output is synthesised, which leaves the engine after the
        // output ring's delay.
        const auto ringDelay = (int) std::lround (engine.getCurrentDelayMs() * sampleRate / 1000.0);
        const auto begin = length - 2 * 44100, end = length - 256;
        double expected = 0.0;
        int count = 0;

        // Output in [begin, end) was synthesised about ringDelay samples earlier, so the block
        // indexes are shifted back by that delay before the cents read after each block are
        // averaged.
        for (auto b = (begin - ringDelay) / 256; b < (end - ringDelay) / 256; ++b, ++count)
            expected += cents[(size_t) b];

        expected = row.fixedCents + expected / count;
        const auto measured = 1200.0 * std::log2 (measureFrequency (output, begin, end, 440.0) / 440.0);

        // For DEFAULT the averaged cents must be exactly 0 and the measured pitch within 0.005
        // cents. Other seeds must move the pitch more than 0.3 cents off the fixed shift, so a
        // pitch that ignored the variation would fail.
        if (row.seed == defaultSeed)
        {
            EXPECT_EQ (expected, 0.0);
            EXPECT_NEAR (measured, 0.0, 0.005);
        }
        else
        {
            EXPECT_GT (std::abs (expected - row.fixedCents), 0.3);
            EXPECT_NEAR (measured, expected, 0.05);
        }
    }
}

TEST (PerformerEngineAudio, TwoEnginesFedAlikeRenderBitIdenticalOutput)
{
    for (const auto kind : { RendererKind::electricDI, RendererKind::universalA, RendererKind::universalB })
    {
        SCOPED_TRACE (testing::Message() << "kind " << (int) kind);
        const auto length = 3 * 44100;
        const Channels input = { EngineTestSignals::plucked (sampleRate, length, 230.0, 0),
                                 EngineTestSignals::voiced (sampleRate, length, 1) };
        PerformerEngine a (sampleRate, 2, (int) kind, 1.3, variationSeeds[5]);
        PerformerEngine b (sampleRate, 2, (int) kind, 1.3, variationSeeds[5]);
        // Both engines get the same input and settings, and the same seed switch at sample 51200
        // (block 200). Their outputs must match bit for bit, and so must their final delay.
        const auto outA = render (a, input, 1.3, 0.7, false, 256 * 200, variationSeeds[2]);
        const auto outB = render (b, input, 1.3, 0.7, false, 256 * 200, variationSeeds[2]);
        EXPECT_EQ (outA, outB);
        EXPECT_EQ (a.getCurrentDelayMs(), b.getCurrentDelayMs());

        // The energy check on the second channel keeps the equality from passing on silent output.
        double energy = 0.0;
        for (const auto x : outA[1])
            energy += (double) x * x;
        EXPECT_GT (energy, 100.0);
    }
}
