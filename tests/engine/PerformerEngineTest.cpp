/*
 * Checks what a PerformerEngine holds right after construction and after setSeed: the personality
 * drawn from each variation seed, the initial and target delays, the ring fill, the latency, and
 * how the event stream uses its normal values. Tests reach private state through
 * PerformerEngineTestAccess and drive onsets directly with handleOnset, so no audio is needed
 * except where a drift step happens in process. Each expected number follows from the seeds and
 * constants here, and several tests trace one number through the chain of draws. The delay moves
 * only during process, so tests read the target right after an onset and the current delay only
 * after rendering.
 */
#include "engine/PerformerEngine.h"
#include "tests/engine/PerformerEngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// Construction, personality, latency and seed switching, and the reproducible random chain.

namespace
{
using Access = PerformerEngineTestAccess;

constexpr int electricDI = (int) RendererKind::electricDI;
constexpr int universalA = (int) RendererKind::universalA;
constexpr int universalB = (int) RendererKind::universalB;

// ELECTRIC DI base delay in ms; the initial-delay, latency and target expectations add to it.
constexpr double electricBaseMs = 20.866213152;

// The first normal value the event stream gives (seed 260902), and the one kept from its pair.
constexpr double firstNormal = 0.5738064;
// firstNormal sets the opening ELECTRIC DI offset; keptNormal, its stored partner, serves the next
// draw of whichever stream asks first.
constexpr double keptNormal = 0.2795352;
// 10.84 + 19.43·0.5738064 ≈ 21.989 ms, the opening offset for every seed.
constexpr double electricInitialOffsetMs = 21.989057;

std::unique_ptr<PerformerEngine> makeEngine (int kind, std::uint32_t seed = defaultSeed,
                                             double intensity = 1.0, double sampleRate = 44100.0,
                                             int channels = 1)
{
    return std::make_unique<PerformerEngine> (sampleRate, channels, kind, intensity, seed);
}

// One row per variation. The pitch columns come in ELECTRIC DI and universal versions, while
// timing bias and both time constants are shared.
struct PersonalityRow
{
    int variation;
    double biasMs, driftTimeConstantMs;
    double pitchBiasElectric, pitchBiasUniversal;
    double depthElectric, depthUniversal;
    double pitchTimeConstantMs;
};

// Variation 0 is the default, with no bias and zero pitch depth. Timing biases come in ±4.5, ±3
// and ±1.5 ms pairs, and the pitch bias sign is opposite to the timing bias sign in each row.
const PersonalityRow personalityTable[] = {
    { 0, 0.0, 900.0, 0.0, 0.0, 0.0, 0.0, 650.0 },
    { 1, -4.5, 1318.764, 0.793, 0.650, 0.364, 0.298, 1187.055 },
    { 2, 4.5, 1339.957, -0.658, -0.539, 0.339, 0.276, 1095.668 },
    { 3, -3.0, 895.291, 1.069, 0.878, 0.223, 0.177, 844.782 },
    { 4, 3.0, 1339.885, -0.776, -0.636, 0.252, 0.201, 885.318 },
    { 5, -1.5, 1289.584, 1.376, 1.130, 0.296, 0.240, 871.523 },
    { 6, 1.5, 984.989, -0.854, -0.700, 0.218, 0.173, 920.443 },
};
} // namespace

TEST (PerformerEngineConstruction, PersonalityOfEveryVariationAndItsInitialDelay)
{
    for (const auto& row : personalityTable)
    {
        for (const auto kind : { electricDI, universalA, universalB })
        {
            SCOPED_TRACE (testing::Message() << "variation " << row.variation << ", kind " << kind);
            const auto seed = variationSeeds[(size_t) row.variation];
            const auto engine = makeEngine (kind, seed);
            const auto p = Access::personality (*engine);
            const auto electric = kind == electricDI;

            EXPECT_EQ (p.isVariation, row.variation != 0);
            EXPECT_EQ (variationIndexForSeed (seed), row.variation);
            EXPECT_DOUBLE_EQ (p.timingBiasMs, row.biasMs);
            EXPECT_NEAR (p.timingDriftTimeConstantMs, row.driftTimeConstantMs, 5e-4);
            EXPECT_NEAR (p.pitchBiasCents, electric ? row.pitchBiasElectric : row.pitchBiasUniversal, 5e-4);
            EXPECT_NEAR (p.pitchDriftDepthCents, electric ? row.depthElectric : row.depthUniversal, 5e-4);
            EXPECT_NEAR (p.pitchDriftTimeConstantMs, row.pitchTimeConstantMs, 5e-4);
            // Before any drift step, the pitch deviation equals the pitch bias.
            EXPECT_DOUBLE_EQ (Access::centsNow (*engine), p.pitchBiasCents);

            // Every seed starts the event stream alike, so ELECTRIC DI always opens 21.989 ms late.
            const auto initialMs =
                electric ? electricBaseMs + electricInitialOffsetMs + row.biasMs : 115.0 + row.biasMs;
            // For example, variation 1 on ELECTRIC DI opens at 20.866 + 21.989 − 4.5 ≈ 38.355 ms,
            // and on a universal kind at 115 − 4.5 = 110.5 ms.
            EXPECT_NEAR (engine->getCurrentDelayMs(), initialMs, 1e-6);
            EXPECT_DOUBLE_EQ (engine->getTargetDelayMs(), engine->getCurrentDelayMs());
            // The ring starts filled with the delay rounded to samples: 42.855271·44.1 ≈ 1889.9
            // gives 1890.
            EXPECT_EQ (Access::ringFill (*engine), std::lround (engine->getCurrentDelayMs() * 44.1));
        }
    }
}

TEST (PerformerEngineConstruction, UnknownSeedIsAVariationWithoutTimingBias)
{
    for (const auto kind : { electricDI, universalA })
    {
        // 12345 is expected to act as a variation with no timing bias, with every other trait
        // inside the bounds checked below.
        const auto engine = makeEngine (kind, 12345u);
        const auto p = Access::personality (*engine);
        const auto electric = kind == electricDI;

        EXPECT_TRUE (p.isVariation);
        EXPECT_EQ (p.timingBiasMs, 0.0);
        EXPECT_GE (p.timingDriftTimeConstantMs, 850.0);
        EXPECT_LE (p.timingDriftTimeConstantMs, 1400.0);
        EXPECT_GE (std::abs (p.pitchBiasCents), electric ? 0.55 : 0.45);
        EXPECT_LE (std::abs (p.pitchBiasCents), electric ? 1.40 : 1.15);
        EXPECT_GE (p.pitchDriftDepthCents, electric ? 0.18 : 0.14);
        EXPECT_LE (p.pitchDriftDepthCents, electric ? 0.46 : 0.38);
        EXPECT_GE (p.pitchDriftTimeConstantMs, 700.0);
        EXPECT_LE (p.pitchDriftTimeConstantMs, 1600.0);
        EXPECT_NE (p.pitchDriftDepthCents, 0.0);

        // Unlike DEFAULT it drifts: the first accepted events move the timing drift.
        auto position = std::int64_t{ 1000 };
        // Three onsets 20000 samples apart, about 454 ms each.
        for (int i = 0; i < 3; ++i)
            Access::handleOnset (*engine, position += 20000);
        EXPECT_NE (Access::timingDriftMs (*engine), 0.0);
    }
}

TEST (PerformerEngineConstruction, ClampsChannelsAndIntensity)
{
    // Intensity −1 and zero channels go in, and the delay of exactly 115 ms shows that intensity
    // was held at 0, so the −4.5 ms bias drops out.
    const auto quiet = makeEngine (universalA, variationSeeds[1], -1.0, 44100.0, 0);
    EXPECT_DOUBLE_EQ (quiet->getCurrentDelayMs(), 115.0); // intensity 0: no bias

    const auto loud = makeEngine (universalA, variationSeeds[1], 5.0);
    // 115 − 2·4.5 = 106: intensity 5 acts as 2 and doubles the bias.
    EXPECT_DOUBLE_EQ (loud->getCurrentDelayMs(), 115.0 - 2.0 * 4.5);

    juce::AudioBuffer<float> block (1, 256);
    block.clear();
    // An engine asked for zero channels still processes a one-channel block, with a dry delay as
    // long as its latency.
    quiet->process (block, 1.0, 0.0, 1.0, false);
    EXPECT_EQ (Access::dryDelayLength (*quiet), quiet->latencySamples());
}

TEST (PerformerEngineConstruction, LatencyAtTheCommonRates)
{
    struct Row
    {
        int kind;
        double sampleRate;
        int latency;
    };

    // Latency is the base delay in samples plus a stretcher part. At 44100 Hz, 10648 − 920 and
    // 14800 − 5072 both leave 9728. At 48000 Hz, 10730 − 1002 and 15248 − 5520 leave 9728 too.
    const Row rows[] = { { electricDI, 44100.0, 10648 }, { universalA, 44100.0, 14800 },
                         { universalB, 44100.0, 10364 }, { electricDI, 48000.0, 10730 },
                         { universalA, 48000.0, 15248 }, { universalB, 48000.0, 11280 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "kind " << row.kind << " at " << row.sampleRate);
        const auto engine = makeEngine (row.kind, defaultSeed, 1.0, row.sampleRate);
        EXPECT_EQ (engine->latencySamples(), row.latency);
        EXPECT_EQ (Access::dryDelayLength (*engine), row.latency);
    }
}

TEST (PerformerEngineConstruction, StretcherLatencyFollowsTheHopAtOtherRates)
{
    struct Row
    {
        double sampleRate;
        int stretcherPart;
    };

    // The stretcher parts are 19·256, 19·1024 and 19·2048 at the doubled rates, and just 19 at 100
    // Hz.
    const Row rows[] = { { 22050.0, 4864 },   { 88200.0, 19456 },  { 96000.0, 19456 },
                         { 176400.0, 38912 }, { 192000.0, 38912 }, { 100.0, 19 } };

    for (const auto& row : rows)
    {
        for (const auto kind : { electricDI, universalA })
        {
            SCOPED_TRACE (testing::Message() << "kind " << kind << " at " << row.sampleRate);
            const auto base = kind == electricDI ? electricBaseMs : 115.0;
            const auto engine = makeEngine (kind, defaultSeed, 1.0, row.sampleRate);
            EXPECT_EQ (engine->latencySamples() - std::lround (base * row.sampleRate / 1000.0),
                       row.stretcherPart);
        }
    }
}

TEST (PerformerEngineConstruction, ElectricDefaultReproducibilityChain)
{
    // The construction draw 0.5738064 sets the offset; its kept partner 0.2795352 serves the first
    // real event (the second onset), whatever the gap.
    for (const auto gapSamples : { 1, 441, 22050, 441000 })
    {
        SCOPED_TRACE (testing::Message() << "gap " << gapSamples);
        const auto engine = makeEngine (electricDI);

        // 10.84 + 19.43·0.5738064 ≈ 21.989 ms, and the current delay is 20.866 + 21.989 ≈ 42.855
        // ms.
        EXPECT_NEAR (Access::eventOffsetMs (*engine), 10.84 + 19.43 * firstNormal, 1e-5);
        EXPECT_NEAR (Access::eventOffsetMs (*engine), electricInitialOffsetMs, 1e-6);
        EXPECT_NEAR (engine->getCurrentDelayMs(), 42.855271, 1e-6);
        EXPECT_EQ (Access::ringFill (*engine), 1890);

        // The first onset only records its position; the offset stays at its construction value.
        Access::handleOnset (*engine, 5000);
        EXPECT_NEAR (Access::eventOffsetMs (*engine), electricInitialOffsetMs, 1e-6);
        EXPECT_EQ (Access::lastEventPosition (*engine), 5000);

        // The second onset draws from keptNormal, so the offset is 19.214061 ms whether the gap is
        // 1 or 441000 samples.
        Access::handleOnset (*engine, 5000 + gapSamples);
        EXPECT_NEAR (Access::eventOffsetMs (*engine), 19.214061, 1e-6);
        EXPECT_NEAR (engine->getTargetDelayMs(), electricBaseMs + 19.214061, 1e-6);
        EXPECT_NEAR (engine->getCurrentDelayMs(), 42.855271, 1e-6); // moves only while rendering
        EXPECT_EQ (Access::lastEventPosition (*engine), 5000 + gapSamples);
    }
}

TEST (PerformerEngineConstruction, TimingScalesTheElectricInnovation)
{
    // Same kept value 0.2795352, innovation deviation 18.62996 ms times the amplitude factor.
    struct Row
    {
        double timing, offsetMs;
    };

    // The offset grows with timing: 16.35, 19.21 and 23.12 ms for −1, 0 and +1.
    for (const auto row : { Row{ -1.0, 16.349810 }, Row{ 0.0, 19.214061 }, Row{ 1.0, 23.119857 } })
    {
        const auto engine = makeEngine (electricDI);
        Access::setTiming (*engine, row.timing);
        Access::handleOnset (*engine, 5000);
        Access::handleOnset (*engine, 5000 + 22050);
        EXPECT_NEAR (Access::eventOffsetMs (*engine), row.offsetMs, 1e-6) << "timing " << row.timing;
    }
}

TEST (PerformerEngineConstruction, UniversalDefaultFirstEvent)
{
    for (const auto kind : { universalA, universalB })
    {
        for (const auto intensity : { 0.0, 0.5, 1.0, 2.0 })
        {
            SCOPED_TRACE (testing::Message() << "kind " << kind << ", intensity " << intensity);
            const auto engine = makeEngine (kind, defaultSeed, intensity);
            EXPECT_EQ (engine->getCurrentDelayMs(), 115.0);
            // 115·44.1 = 5071.5, which lround rounds to 5072.
            EXPECT_EQ (Access::ringFill (*engine), 5072);

            // A weak onset still counts: nothing came before it, so the gap is taken as long.
            Access::handleOnset (*engine, 3000, 1.0, 1.0, 0.6);
            EXPECT_NEAR (Access::eventOffsetMs (*engine), 32.690318, 1e-6);
            // The event offset is scaled by intensity: 0 leaves the target at 115 ms, and 2 adds
            // about 65.38 ms.
            EXPECT_NEAR (engine->getTargetDelayMs(), 115.0 + 32.690318 * intensity, 1e-6);
        }
    }
}

TEST (PerformerEngineSeed, SameSeedChangesNothing)
{
    // Both engines render alike; re-setting the seed in force must not reseed the drift streams.
    auto a = makeEngine (universalA, variationSeeds[2]);
    auto b = makeEngine (universalA, variationSeeds[2]);
    juce::AudioBuffer<float> blockA (1, 256), blockB (1, 256);

    for (int i = 0; i < 40; ++i)
    {
        // Halfway through, a is given the seed it already has; b never is.
        if (i == 20)
            a->setSeed (variationSeeds[2]);

        for (int s = 0; s < 256; ++s)
            blockA.setSample (0, s, 0.1f * std::sin (0.05f * (float) (i * 256 + s)));
        // Both engines get the same sine input in every block.
        blockB.makeCopyOf (blockA);
        a->process (blockA, 1.0, 0.0, 1.0, false);
        b->process (blockB, 1.0, 0.0, 1.0, false);
    }

    EXPECT_EQ (Access::pitchDriftCents (*a), Access::pitchDriftCents (*b));
    EXPECT_EQ (a->getCurrentDelayMs(), b->getCurrentDelayMs());
    EXPECT_EQ (a->getSeed(), variationSeeds[2]);
}

TEST (PerformerEngineSeed, SwitchKeepsTheRunningDelayAndGlidesToTheNewTarget)
{
    auto engine = makeEngine (universalA, defaultSeed, 1.0);
    const auto fill = Access::ringFill (*engine);

    engine->setSeed (variationSeeds[1]);
    const auto p = Access::personality (*engine);
    EXPECT_TRUE (p.isVariation);
    EXPECT_EQ (p.timingBiasMs, -4.5);
    EXPECT_NEAR (p.pitchBiasCents, 0.650, 5e-4);
    // 115 − 4.5 = 110.5 ms; the new bias changes only the target.
    EXPECT_DOUBLE_EQ (engine->getTargetDelayMs(), 110.5);
    EXPECT_EQ (engine->getCurrentDelayMs(), 115.0);
    // The ring and current delay stay as they were, so output does not jump at the switch.
    EXPECT_EQ (Access::ringFill (*engine), fill);

    juce::AudioBuffer<float> block (1, 256);
    block.clear();
    engine->process (block, 1.0, 0.0, 1.0, true);
    // One 256-sample block glides 0.32·256000/44100 ≈ 1.858 ms, to about 113.142 ms.
    EXPECT_NEAR (engine->getCurrentDelayMs(), 115.0 - 0.32 * 256000.0 / 44100.0, 1e-9);

    // Going back to the default clears pitch deviation and timing drift and restores the 115 ms
    // target.
    engine->setSeed (defaultSeed);
    EXPECT_FALSE (Access::personality (*engine).isVariation);
    EXPECT_EQ (Access::centsNow (*engine), 0.0);
    EXPECT_EQ (Access::timingDriftMs (*engine), 0.0);
    EXPECT_DOUBLE_EQ (engine->getTargetDelayMs(), 115.0);
}

TEST (PerformerEngineSeed, SwitchLeavesTheEventStreamAndItsKeptValue)
{
    auto engine = makeEngine (electricDI);
    // Two seed switches before any onset must neither draw from the event stream nor drop its kept
    // value.
    engine->setSeed (variationSeeds[3]);
    engine->setSeed (defaultSeed);

    Access::handleOnset (*engine, 5000);
    Access::handleOnset (*engine, 27050);
    // 27050 − 5000 = 22050, the same gap as in the chain test, and it gives the same 19.214061 ms.
    EXPECT_NEAR (Access::eventOffsetMs (*engine), 19.214061, 1e-6);
}

TEST (PerformerEngineConstruction, OneNormalSourceServesEveryStream)
{
    // ELECTRIC DI variation: the value kept from the construction draw serves the first pitch-drift
    // step, although that step names the pitch stream.
    {
        const auto engine = makeEngine (electricDI, variationSeeds[1]);
        const auto p = Access::personality (*engine);
        juce::AudioBuffer<float> block (1, 256);
        block.clear();
        engine->process (block, 1.0, 0.0, 1.0, true);

        // One 256-sample block is about 5.805 ms of drift time; a is the decay over that span, and
        // √(1 − a²) scales the fresh normal to the drift depth.
        const auto a = std::exp (-(256000.0 / 44100.0) / p.pitchDriftTimeConstantMs);
        EXPECT_NEAR (Access::pitchDriftCents (*engine),
                     keptNormal * std::sqrt (1.0 - a * a) * p.pitchDriftDepthCents, 1e-8);
    }

    // Universal variation: within an event the event draw comes first; its kept partner then serves
    // the timing drift (first event: gap 1000 ms).
    {
        const auto engine = makeEngine (universalA, variationSeeds[1]);
        const auto p = Access::personality (*engine);
        Access::handleOnset (*engine, 3000);

        // The first event gets a 1000 ms gap; the timing drift scales keptNormal by √(1 − a²) and
        // 0.32.
        const auto a = std::exp (-1000.0 / p.timingDriftTimeConstantMs);
        const auto drift = keptNormal * std::sqrt (1.0 - a * a) * 0.32;
        EXPECT_NEAR (Access::eventOffsetMs (*engine), 32.690318, 1e-6);
        EXPECT_NEAR (Access::timingDriftMs (*engine), drift, 1e-7);
        // The target adds the −4.5 ms bias, the drift and the same 32.690318 ms event offset the
        // default seed draws.
        EXPECT_NEAR (engine->getTargetDelayMs(), 115.0 + (drift - 4.5) + 32.690318, 1e-6);
    }
}
