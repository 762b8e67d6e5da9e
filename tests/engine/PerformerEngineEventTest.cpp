/*
 * Drives PerformerEngine's onset detector and event rules directly through
 * PerformerEngineTestAccess instead of through process. Onset tests feed tone bursts hop by hop
 * and record each change of the last onset position. Event tests call handleOnset at chosen sample
 * positions, sometimes after forcing the timing, the previous offset or the previous event
 * position, and check the resulting offset in ms against bounds that depend on the gap and the
 * timing. Drift tests run long random or silent sequences and compare the spread of timing and
 * pitch drift with the engine's personality.
 */
#include "engine/PerformerEngine.h"
#include "tests/engine/PerformerEngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

// The onset detector and the two event rules with the timing drift.

namespace
{
using Access = PerformerEngineTestAccess;

constexpr int electricDI = (int) RendererKind::electricDI;
constexpr int universalA = (int) RendererKind::universalA;

std::unique_ptr<PerformerEngine> makeEngine (int kind, std::uint32_t seed = defaultSeed,
                                             double sampleRate = 44100.0)
{
    // Every engine is mono at intensity 1.0. The seed picks the variation, and the sample rate
    // sets how many samples the ms thresholds span.
    return std::make_unique<PerformerEngine> (sampleRate, 1, kind, 1.0, seed);
}

/** Feeds the signal to the detector hop by hop and returns every onset position it reports. */
std::vector<std::int64_t> detectOnsets (PerformerEngine& engine, const std::vector<float>& signal,
                                        int channels = 1)
{
    std::vector<std::int64_t> onsets;
    juce::AudioBuffer<float> block (channels, 64);
    // Starting from the position the engine already holds means only new reports count. Two
    // reports at the same position would show as one.
    auto last = Access::lastOnsetPosition (engine);

    for (size_t start = 0; start + 64 <= signal.size(); start += 64)
    {
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, signal.data() + start, 64);

        // process is bypassed: each call analyses exactly one 64-sample hop, so reported positions
        // fall on hop boundaries.
        Access::analyseOnsets (engine, block, 0, 64);

        if (Access::lastOnsetPosition (engine) != last)
        {
            last = Access::lastOnsetPosition (engine);
            onsets.push_back (last);
        }
    }

    return onsets;
}

/** Silence with a steady tone from each start for burstSamples samples (or to the end). */
std::vector<float> tones (int numSamples, std::vector<int> starts, int burstSamples,
                          double sampleRate = 44100.0)
{
    std::vector<float> out ((size_t) numSamples, 0.0f);

    // Overlapping bursts overwrite each other. The phase offset of 1 rad makes a burst's first
    // sample 0.5 · sin 1, about 0.42, so the level jumps at the given sample instead of rising
    // from zero.
    for (const auto start : starts)
        for (int i = start; i < std::min (numSamples, start + burstSamples); ++i)
            out[(size_t) i] =
                0.5f * (float) std::sin (6.283185307179586 * 220.0 * (i - start) / sampleRate + 1.0);

    return out;
}
} // namespace

TEST (PerformerEngineOnsets, StepFromSilenceIsReportedOnceAtTheStartOfTheNextHop)
{
    struct Row
    {
        int stepAt;
        std::int64_t reportedAt;
        int channels;
    };

    // The hop holding the step is a peak of the flux; the peak test fires one hop later.
    const Row rows[] = { { 0, 64, 1 }, { 640, 704, 1 }, { 703, 704, 1 }, { 704, 768, 1 }, { 1000, 1024, 2 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "step at " << row.stepAt << ", channels " << row.channels);
        auto engine = makeEngine (universalA);
        const auto onsets = detectOnsets (*engine, tones (44100, { row.stepAt }, 44100), row.channels);
        EXPECT_EQ (onsets, std::vector<std::int64_t>{ row.reportedAt });
    }
}

TEST (PerformerEngineOnsets, SilenceAndSteadyLevelsReportNothing)
{
    auto silent = makeEngine (universalA);
    EXPECT_TRUE (detectOnsets (*silent, std::vector<float> (44100, 0.0f)).empty());

    // A tone that keeps its level for two seconds after a second of silence: the only onset is its
    // start.
    auto steady = makeEngine (universalA);
    // 44800 is exactly 700 hops in, so the report lands one hop later, at 44864. The last event
    // position shows the onset was also taken as an event.
    EXPECT_EQ (detectOnsets (*steady, tones (3 * 44100, { 44800 }, 3 * 44100)),
               std::vector<std::int64_t>{ 44864 });
    EXPECT_EQ (Access::lastEventPosition (*steady), 44864);
}

TEST (PerformerEngineOnsets, OnsetsCloserThan32MsAreNotReported)
{
    struct Row
    {
        double sampleRate;
        int secondBurst;
        std::vector<std::int64_t> expected;
    };

    // First burst at 640 is reported at 704; the second one hop after its own start.
    const Row rows[] = {
        { 44100.0, 2048, { 704 } },       // 1408 samples after: below 1411
        { 44100.0, 2112, { 704, 2176 } }, // 1472
        { 48000.0, 2112, { 704 } },       // 1472: below 1536
        { 48000.0, 2176, { 704, 2240 } }, // exactly 1536
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.sampleRate << " Hz, second burst at " << row.secondBurst);
        auto engine = makeEngine (universalA, defaultSeed, row.sampleRate);
        const auto signal = tones (8192, { 640, row.secondBurst }, 300, row.sampleRate);
        EXPECT_EQ (detectOnsets (*engine, signal), row.expected);
    }
}

TEST (PerformerEngineOnsets, PluckedNotesDriveTheElectricChain)
{
    // Through the real detector: the first pluck is only recorded, the second moves the offset by
    // the kept normal value.
    auto engine = makeEngine (electricDI);
    // The first pluck at 1000 falls in the hop starting at 960 and is reported at 1024; the one at
    // 12000 is reported at 12032.
    const auto onsets = detectOnsets (*engine, tones (22050, { 1000, 12000 }, 5000));
    ASSERT_EQ (onsets, (std::vector<std::int64_t>{ 1024, 12032 }));
    EXPECT_NEAR (Access::eventOffsetMs (*engine), 19.214061, 1e-6);
}

TEST (PerformerEngineEvents, ElectricOffsetsStayWithinTheirBoundsAndStepLimit)
{
    struct Row
    {
        double timing;
        int gapSamples;
        double stepLimitMs;
    };

    // At timing 0 a gap of 22050 samples (500 ms) allows steps of 18 ms and a gap of 441 samples
    // (10 ms) allows 3 ms. Timing −1 and +1 narrow and widen those limits.
    const Row rows[] = {
        { 0.0, 22050, 18.0 }, { -1.0, 22050, 11.7 }, { 1.0, 22050, 26.0 }, { 0.0, 441, 3.0 },
        { -1.0, 441, 2.0 },   { 1.0, 441, 4.35 },    { 0.5, 2205, 17.15 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "timing " << row.timing << ", gap " << row.gapSamples);
        auto engine = makeEngine (electricDI, variationSeeds[4]);
        Access::setTiming (*engine, row.timing);
        std::int64_t position = 1000;
        // The first onset only sets the starting point; each of the next 400 comes gapSamples
        // later.
        Access::handleOnset (*engine, position);

        double largestStep = 0.0;

        for (int i = 0; i < 400; ++i)
        {
            const auto old = Access::eventOffsetMs (*engine);
            Access::handleOnset (*engine, position += row.gapSamples);
            const auto offset = Access::eventOffsetMs (*engine);

            ASSERT_GE (offset, -20.866213152);
            ASSERT_LE (offset, 41.612866185);
            ASSERT_LE (std::abs (offset - old), row.stepLimitMs + 1e-9);
            largestStep = std::max (largestStep, std::abs (offset - old));
        }

        // The largest step must reach 99% of the limit, so each row's limit is also reached, not
        // just respected.
        EXPECT_GT (largestStep, 0.99 * row.stepLimitMs);
    }
}

TEST (PerformerEngineEvents, UniversalOffsetsStayBetweenFloorAndLimit)
{
    struct Row
    {
        double timing, gapMs;
        double floorMs, limitMs;
    };

    // Floors follow 14 − 6 · l with l = (gap − 55) / 165 clamped to [0, 1]: 40 ms gives 14, 300 ms
    // gives 8, and 100 ms gives about 12.36. At timing 0 the limits are 34 ms at 40 ms, 50 at 100
    // and 110 at 300.
    const Row rows[] = {
        { 0.0, 40.0, 14.0, 34.0 },
        { 1.0, 40.0, 14.0, 34.0 * 1.45 },
        { -1.0, 40.0, 14.0, 24.0 },
        { 0.0, 300.0, 8.0, 110.0 },
        { 1.0, 300.0, 8.0, 150.0 },
        { -1.0, 300.0, 8.0, 110.0 * 0.65 },
        { 0.0, 100.0, 14.0 - 6.0 * 45.0 / 165.0, 50.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "timing " << row.timing << ", gap " << row.gapMs);
        auto engine = makeEngine (universalA);
        Access::setTiming (*engine, row.timing);
        // Converts ms to samples at 44.1 kHz, for example 40 ms to 1764.
        const auto gap = (std::int64_t) std::lround (row.gapMs * 44.1);
        std::int64_t position = 1000;
        Access::handleOnset (*engine, position); // the first event counts as after a long gap
        double largest = 0.0;
        int negatives = 0;

        for (int i = 0; i < 400; ++i)
        {
            Access::handleOnset (*engine, position += gap);
            const auto magnitude = std::abs (Access::eventOffsetMs (*engine));
            ASSERT_GE (magnitude, row.floorMs - 1e-9);
            ASSERT_LE (magnitude, row.limitMs + 1e-9);
            largest = std::max (largest, magnitude);
            negatives += Access::eventOffsetMs (*engine) < 0.0 ? 1 : 0;
        }

        // At the long gap the offsets spread well beyond the floor, to both sides.
        if (row.gapMs >= 140.0)
        {
            EXPECT_GT (largest, 0.5 * row.limitMs);
            EXPECT_GT (negatives, 40);
        }
    }
}

TEST (PerformerEngineEvents, QuickSideChangesAreRefused)
{
    struct Row
    {
        double gapMs;
        bool flipsAllowed;
    };

    for (const auto row : { Row{ 40.0, false }, Row{ 90.0, false }, Row{ 100.0, true }, Row{ 130.0, true } })
    {
        SCOPED_TRACE (testing::Message() << "gap " << row.gapMs);
        auto engine = makeEngine (universalA);
        const auto gap = (std::int64_t) std::lround (row.gapMs * 44.1);
        // This is the same floor rule, so at 90 ms l = 35/165 and the floor is about 12.73 ms.
        const auto l = std::clamp ((row.gapMs - 55.0) / 165.0, 0.0, 1.0);
        int flips = 0;

        for (int i = 0; i < 200; ++i)
        {
            // Before each onset the previous offset alternates between +3 and −3, and the previous
            // event is placed exactly gap samples back. Each trial is therefore one decision from
            // a known side.
            const auto old = i % 2 == 0 ? 3.0 : -3.0;
            Access::setEventOffsetMs (*engine, old);
            Access::setLastEventPosition (*engine, 100000);
            Access::handleOnset (*engine, 100000 + gap);
            const auto offset = Access::eventOffsetMs (*engine);

            // A negative product means the new offset took the other side of the forced previous
            // one.
            flips += offset * old < 0.0 ? 1 : 0;
            ASSERT_GE (std::abs (offset), 14.0 - 6.0 * l - 1e-9);
        }

        // Up to 90 ms no trial may flip; from 100 ms more than 20 of 200 must.
        if (row.flipsAllowed)
            EXPECT_GT (flips, 20);
        else
            EXPECT_EQ (flips, 0);
    }
}

TEST (PerformerEngineEvents, UniversalIgnoresWeakAndTooCloseOnsets)
{
    struct Row
    {
        double gapMs, strength, prominence;
        bool ignored;
    };

    // Threshold 1: strong means strength above 1.35 or prominence above 1.4.
    const Row rows[] = {
        { 100.0, 1.0, 1.0, true },   { 100.0, 1.35, 1.4, true },  { 30.0, 5.0, 5.0, true },
        { 100.0, 1.36, 1.0, false }, { 100.0, 1.0, 1.41, false }, { 150.0, 1.0, 0.6, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "gap " << row.gapMs << ", strength " << row.strength
                                         << ", prominence " << row.prominence);
        auto engine = makeEngine (universalA);
        auto reference = makeEngine (universalA);

        for (auto* e : { engine.get(), reference.get() })
            Access::handleOnset (*e, 10000);

        const auto offset = Access::eventOffsetMs (*engine);
        const auto target = engine->getTargetDelayMs();
        const auto gap = (std::int64_t) std::lround (row.gapMs * 44.1);
        Access::handleOnset (*engine, 10000 + gap, row.strength, 1.0, row.prominence);

        if (!row.ignored)
        {
            EXPECT_EQ (Access::lastEventPosition (*engine), 10000 + gap);
            continue;
        }

        EXPECT_EQ (Access::eventOffsetMs (*engine), offset);
        EXPECT_EQ (engine->getTargetDelayMs(), target);
        EXPECT_EQ (Access::lastEventPosition (*engine), 10000);

        // Nothing was drawn either: the next event matches an engine that never saw the onset.
        Access::handleOnset (*engine, 50000);
        Access::handleOnset (*reference, 50000);
        EXPECT_EQ (Access::eventOffsetMs (*engine), Access::eventOffsetMs (*reference));
    }
}

TEST (PerformerEngineEvents, TimingDriftStaysBounded)
{
    for (const auto kind : { electricDI, universalA })
    {
        for (const auto seed : { defaultSeed, variationSeeds[3], variationSeeds[6] })
        {
            SCOPED_TRACE (testing::Message() << "kind " << kind << ", seed " << seed);
            auto engine = makeEngine (kind, seed);
            // A fixed generator seed gives the same gaps, between 2000 and 60000 samples, in every
            // run.
            std::mt19937 random (11u);
            std::uniform_int_distribution<int> gaps (2000, 60000);
            std::int64_t position = 1000;
            double sumSquares = 0.0;

            for (int i = 0; i < 3000; ++i)
            {
                Access::handleOnset (*engine, position += gaps (random));
                const auto drift = Access::timingDriftMs (*engine);
                ASSERT_LE (std::abs (drift), 0.6);
                sumSquares += drift * drift;
            }

            // DEFAULT must produce no timing drift at all, so the sum of squares must be exactly
            // 0.
            if (seed == defaultSeed)
                EXPECT_EQ (sumSquares, 0.0);
            else // stationary deviation 0.32 ms, a little less after the clamp
                EXPECT_NEAR (std::sqrt (sumSquares / 3000.0), 0.30, 0.04);
        }
    }
}

TEST (PerformerEngineEvents, PitchDriftStaysBounded)
{
    for (const auto kind : { electricDI, universalA })
    {
        for (const auto seed : { defaultSeed, variationSeeds[2], variationSeeds[5] })
        {
            SCOPED_TRACE (testing::Message() << "kind " << kind << ", seed " << seed);
            auto engine = makeEngine (kind, seed);
            const auto p = Access::personality (*engine);
            juce::AudioBuffer<float> block (1, 256);
            double sumSquares = 0.0;

            for (int i = 0; i < 4000; ++i)
            {
                // The blocks are silent, so any drift that appears comes from processing alone.
                block.clear();
                engine->process (block, 1.0, 0.0, 1.0, true);
                const auto drift = Access::pitchDriftCents (*engine);
                // For DEFAULT the depth is 0, so both this bound and the final tolerance are zero
                // and the drift must be exactly 0.
                ASSERT_LE (std::abs (drift), 2.75 * p.pitchDriftDepthCents);
                // The cents applied must be exactly the drift plus the personality's bias, with no
                // other term.
                ASSERT_EQ (Access::centsNow (*engine), drift + p.pitchBiasCents);
                sumSquares += drift * drift;
            }

            // Stationary deviation: the personality's drift depth (0 for DEFAULT).
            EXPECT_NEAR (std::sqrt (sumSquares / 4000.0), p.pitchDriftDepthCents,
                         0.35 * p.pitchDriftDepthCents);
        }
    }
}
