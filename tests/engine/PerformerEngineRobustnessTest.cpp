#include "engine/PerformerEngine.h"
#include "measures/EngineTestSignals.h"
#include "tests/engine/PerformerEngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

// What a hostile host sends (non-finite and absurd samples) and settings that push the delay below
// zero: the engine must keep rendering a double that is finite, keeps detecting onsets and never
// runs its output ring dry.

namespace
{
using Access = PerformerEngineTestAccess;
using Channels = std::vector<std::vector<float>>;

constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;

const char* kindName (int kind)
{
    static const char* const names[] = { "ELECTRIC DI", "UNI A", "UNI B" };
    return names[kind];
}

struct Run
{
    Channels output;
    std::vector<std::int64_t> onsets; // every onset the detector reported, by input position
};

/** Runs the engine over the input in 256-sample blocks, as the renderer does, noting each onset. */
Run render (PerformerEngine& engine, const Channels& input, double intensity, double timing, bool wetOnly)
{
    const auto channels = (int) input.size();
    const auto length = (int) input[0].size();
    Run run{ Channels ((size_t) channels, std::vector<float> ((size_t) length)), {} };
    juce::AudioBuffer<float> block (channels, blockSize);
    auto lastOnset = Access::lastOnsetPosition (engine);

    for (int start = 0; start + blockSize <= length; start += blockSize)
    {
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, input[(size_t) c].data() + start, blockSize);

        engine.process (block, intensity, timing, 1.0, wetOnly);

        for (int c = 0; c < channels; ++c)
            std::copy (block.getReadPointer (c), block.getReadPointer (c) + blockSize,
                       run.output[(size_t) c].data() + start);

        // Onsets lie at least 32 ms apart, so a block reports one at most.
        if (Access::lastOnsetPosition (engine) != lastOnset)
            run.onsets.push_back (lastOnset = Access::lastOnsetPosition (engine));
    }

    return run;
}

double rmsDb (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;

    for (int i = from; i < to; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];

    return 10.0 * std::log10 (sum / (to - from) + 1e-30);
}
} // namespace

TEST (PerformerEngineRobustness, BadInputSamplesLeaveTheDoubleFiniteAndTheDetectorWorking)
{
    // One bad sample in the first phrase. The engine must stay finite throughout, and the next
    // phrase must find the detector as it would have been: the same number of onsets as a clean
    // run, and a double at the clean run's level.
    const float badValues[] = { std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), 1e30f };
    constexpr int length = 8 * 44100;
    constexpr int badAt = 66150; // 1.5 s, inside a note
    constexpr int nextPhrase = 3 * 44100;

    for (const auto kind : { 0, 1, 2 })
    {
        for (const auto channels : { 1, 2 })
        {
            Channels clean;

            for (int c = 0; c < channels; ++c)
                clean.push_back (EngineTestSignals::plucked (sampleRate, length, 250.0 - 50.0 * c, c));

            PerformerEngine reference (sampleRate, channels, kind, 1.0, variationSeeds[2]);
            const auto expected = render (reference, clean, 1.0, 0.0, false);
            auto cleanOnsets = 0;

            for (const auto p : expected.onsets)
                cleanOnsets += p >= nextPhrase ? 1 : 0;

            ASSERT_GT (cleanOnsets, 15);

            for (const auto bad : badValues)
            {
                SCOPED_TRACE (testing::Message() << kindName (kind) << ", " << channels << " channel(s), bad "
                                                 << "sample " << bad);
                auto input = clean;
                input[0][(size_t) badAt] = bad; // the other channel of a stereo pair stays clean

                PerformerEngine engine (sampleRate, channels, kind, 1.0, variationSeeds[2]);
                const auto run = render (engine, input, 1.0, 0.0, false);

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < length; ++i)
                        ASSERT_TRUE (std::isfinite (run.output[(size_t) c][(size_t) i]))
                            << "channel " << c << ", sample " << i;

                auto onsets = 0;

                for (const auto p : run.onsets)
                    onsets += p >= nextPhrase ? 1 : 0;

                EXPECT_EQ (onsets, cleanOnsets);

                const auto from = nextPhrase + engine.latencySamples();

                for (int c = 0; c < channels; ++c)
                    EXPECT_NEAR (rmsDb (run.output[(size_t) c], from, length),
                                 rmsDb (expected.output[(size_t) c], from, length), 1.0)
                        << "channel " << c;
            }
        }
    }
}

TEST (PerformerEngineRobustness, InputGuardZeroesNonFiniteSamplesAndLimitsAbsurdOnes)
{
    // ELECTRIC DI at intensity 0 outputs its delayed dry input, which shows exactly what the engine
    // made of every input sample: loud audio far over full scale unchanged, non-finite samples 0,
    // magnitudes beyond 60 dB over full scale limited to that.
    struct Row
    {
        float in, out;
    };

    constexpr float inf = std::numeric_limits<float>::infinity();
    const Row rows[] = { { std::numeric_limits<float>::quiet_NaN(), 0.0f },
                         { inf, 0.0f },
                         { -inf, 0.0f },
                         { 1e30f, 1000.0f },
                         { -1e30f, -1000.0f },
                         { std::numeric_limits<float>::max(), 1000.0f },
                         { 1000.5f, 1000.0f },
                         { 1000.0f, 1000.0f },
                         { -999.9f, -999.9f },
                         { 1e-40f, 1e-40f } };

    constexpr int length = 344 * blockSize;
    auto input = EngineTestSignals::voiced (sampleRate, length);

    for (auto& x : input)
        x *= 256.0f; // peaks of a few hundred

    for (size_t r = 0; r < std::size (rows); ++r)
        input[20000 + 3000 * r] = rows[r].in;

    PerformerEngine engine (sampleRate, 1, 0, 0.0, defaultSeed);
    const auto delay = engine.latencySamples();
    const auto output = render (engine, { input }, 0.0, 0.0, false).output[0];

    for (int i = delay; i < length; ++i)
    {
        const auto in = input[(size_t) (i - delay)];
        const auto r = (size_t) (i - delay - 20000) / 3000;
        const auto bad = i - delay >= 20000 && (i - delay - 20000) % 3000 == 0 && r < std::size (rows);
        const auto expected = bad ? rows[r].out : in;
        ASSERT_EQ (output[(size_t) i], expected) << "input " << in << " at " << i - delay;
    }
}

TEST (PerformerEngineRobustness, TheDoubleNeverRunsDryWhenTheDelayWouldFallBelowZero)
{
    // Late offsets, negative variation biases and timing +100 % ask for delays below 0 ms. The
    // rendered delay stops at 0 ms, so the output ring always holds the block being read: no run of
    // two or more exact zeros in the double while the input sounds, and the delay state never lags.
    struct Row
    {
        int kind;
        int variation;
    };

    const Row rows[] = { { 0, 1 }, { 0, 3 }, { 0, 5 }, { 1, 0 }, { 1, 1 }, { 2, 0 }, { 2, 1 } };
    constexpr int length = 120 * 44100;
    const auto plucks = EngineTestSignals::plucked (sampleRate, length, 250.0);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << kindName (row.kind) << ", variation " << row.variation);
        PerformerEngine engine (sampleRate, 1, row.kind, 1.0, variationSeeds[(size_t) row.variation]);
        const auto latency = engine.latencySamples();
        juce::AudioBuffer<float> block (1, blockSize);
        double lowestTarget = 1e9, lowestDelay = 1e9, largestLag = 0.0;
        int longestZeroRun = 0, zeroRun = 0, position = 0;

        for (int start = 0; start + blockSize <= length; start += blockSize)
        {
            block.copyFrom (0, 0, plucks.data() + start, blockSize);
            engine.process (block, 1.0, 1.0, 1.0, true);
            lowestTarget = std::min (lowestTarget, engine.getTargetDelayMs());
            lowestDelay = std::min (lowestDelay, engine.getCurrentDelayMs());

            // The ring holds the rendered delay's worth of output.
            const auto expectedFill = engine.getCurrentDelayMs() * sampleRate / 1000.0;
            largestLag = std::max (largestLag, std::abs ((double) Access::ringFill (engine) - expectedFill));

            for (int i = 0; i < blockSize; ++i, ++position)
            {
                zeroRun = block.getSample (0, i) == 0.0f ? zeroRun + 1 : 0;

                // The input sounds from its start; the double follows after the latency and the
                // longest delay.
                if (position > latency + 8192)
                    longestZeroRun = std::max (longestZeroRun, zeroRun);
            }
        }

        EXPECT_LT (lowestTarget, -1.0); // the case arose
        EXPECT_EQ (lowestDelay, 0.0);
        EXPECT_LT (longestZeroRun, 2);
        EXPECT_LT (largestLag, 2.0);
    }
}

TEST (PerformerEngineRobustness, UniBDoubleFollowsTheInputLevel)
{
    // The same performance at another level: the detector works on level differences and the
    // resynthesis relative to the loudest band, so UNI B renders the same double at that level,
    // events, drifts and transposition included. Powers of two scale every float exactly; the
    // double must match within -60 dB from 24 dB above to 72 dB below a plucked and sung pair.
    constexpr int length = 6 * 44100;
    const Channels reference = { EngineTestSignals::plucked (sampleRate, length, 250.0, 0),
                                 EngineTestSignals::voiced (sampleRate, length, 1) };
    const double gains[] = { 16.0, 1.0 / 16.0, 1.0 / 256.0, 1.0 / 4096.0 };

    for (const auto variation : { 0, 4 })
    {
        PerformerEngine referenceEngine (sampleRate, 2, 2, 1.0, variationSeeds[(size_t) variation]);
        const auto expected = render (referenceEngine, reference, 1.0, 0.5, true);

        for (const auto gain : gains)
        {
            SCOPED_TRACE (testing::Message() << "variation " << variation << ", gain " << gain);
            auto input = reference;

            for (auto& channel : input)
                for (auto& x : channel)
                    x = (float) (x * gain);

            PerformerEngine engine (sampleRate, 2, 2, 1.0, variationSeeds[(size_t) variation]);
            const auto run = render (engine, input, 1.0, 0.5, true);
            double error = 0.0, energy = 0.0;

            for (int c = 0; c < 2; ++c)
            {
                for (int i = 0; i < length; ++i)
                {
                    const auto y = (double) expected.output[(size_t) c][(size_t) i];
                    const auto d = run.output[(size_t) c][(size_t) i] / gain - y;
                    error += d * d;
                    energy += y * y;
                }
            }

            EXPECT_EQ (run.onsets, expected.onsets);
            ASSERT_GT (energy, 100.0);
            EXPECT_LT (10.0 * std::log10 (error / energy + 1e-30), -60.0);
        }
    }
}
