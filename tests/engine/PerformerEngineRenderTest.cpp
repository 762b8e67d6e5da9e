/*
 * Checks how PerformerEngine::process turns host blocks into output. Long blocks are cut into
 * 256-sample sub-blocks, and the rendered delay slews toward its target with the output ring
 * tracking it. Every sub-block takes at least eight samples from the ring, and the dry crossfade
 * and stereo placement must match formulas written out in the tests. The render helper feeds a
 * signal through an engine block by block and joins the results, so two engines built alike can be
 * compared sample for sample. Engine state carries over between process calls, so each case builds
 * fresh engines.
 */
#include "engine/PerformerEngine.h"
#include "measures/EngineTestSignals.h"
#include "tests/engine/PerformerEngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// Block rendering: sub-blocks, slew, output counts, the dry crossfade and the stereo placement.

namespace
{
using Access = PerformerEngineTestAccess;
using Channels = std::vector<std::vector<float>>;

// Kinds are cast to int because the rows and makeEngine take plain ints.
constexpr int electricDI = (int) RendererKind::electricDI;
constexpr int universalA = (int) RendererKind::universalA;
constexpr int universalB = (int) RendererKind::universalB;

struct Settings
{
    // The defaults are full intensity, timing 0, full width and mixed output; render hands them to
    // every process call unchanged.
    double intensity = 1.0, timing = 0.0, width = 1.0;
    bool wetOnly = false;
};

/** Runs the signal through the engine in blocks of the given sizes, cycling through them. */
Channels render (PerformerEngine& engine, const Channels& input, const std::vector<int>& blockSizes,
                 Settings settings = {})
{
    const auto channels = (int) input.size();
    const auto length = (int) input[0].size();
    Channels output ((size_t) channels, std::vector<float> ((size_t) length));
    juce::AudioBuffer<float> block;

    // piece indexes blockSizes modulo its size, so a list of sizes repeats until the input ends,
    // and the last block is cut to what remains.
    for (int start = 0, piece = 0; start < length; ++piece)
    {
        const auto n = std::min (blockSizes[(size_t) piece % blockSizes.size()], length - start);
        // Nothing in the block is kept, since every channel is overwritten next; reallocation is
        // avoided when n shrinks.
        block.setSize (channels, n, false, false, true);

        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, input[(size_t) c].data() + start, n);

        // process works in place: the block comes back holding the output.
        engine.process (block, settings.intensity, settings.timing, settings.width, settings.wetOnly);

        for (int c = 0; c < channels; ++c)
            std::copy (block.getReadPointer (c), block.getReadPointer (c) + n,
                       output[(size_t) c].data() + start);

        start += n;
    }

    return output;
}

// The two channels get plucked signals built with different arguments, so they differ; the
// wet-only test relies on that.
Channels stereoPlucked (int numSamples)
{
    return { EngineTestSignals::plucked (44100.0, numSamples, 250.0, 0),
             EngineTestSignals::plucked (44100.0, numSamples, 180.0, 1) };
}

std::unique_ptr<PerformerEngine> makeEngine (int kind, std::uint32_t seed = defaultSeed, int channels = 1,
                                             double intensity = 1.0)
{
    return std::make_unique<PerformerEngine> (44100.0, channels, kind, intensity, seed);
}
} // namespace

TEST (PerformerEngineRendering, LongBlocksAreRenderedAsSubBlocksOf256)
{
    struct Row
    {
        int kind;
        std::vector<int> whole, pieces, otherSplit;
    };

    // Each pieces list splits the whole block at 256-sample edges (256·3+232 = 1000, 256·19+136 =
    // 5000), so both runs see the same sub-blocks and must match exactly. otherSplit halves the
    // block, which gives sub-blocks such as 256 and 244 instead.
    const Row
        rows[] = {
            { electricDI, { 1000 }, { 256, 256, 256, 232 }, { 500 } },
            { universalA,
              { 5000 },
              { 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                256, 256, 256, 256, 256, 256, 256, 256, 256, 136 },
              { 2500 } },
            { universalB, { 1000 }, { 256, 256, 256, 232 }, { 500 } },
        };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "kind " << row.kind << ", block " << row.whole[0]);
        // 30000 samples means 30 blocks of 1000 or 6 of 5000, and each of them is split completely
        // by its pieces list.
        const auto input = stereoPlucked (30000);
        auto whole = makeEngine (row.kind, variationSeeds[1], 2);
        auto pieces = makeEngine (row.kind, variationSeeds[1], 2);
        auto other = makeEngine (row.kind, variationSeeds[1], 2);

        const auto a = render (*whole, input, row.whole);
        EXPECT_EQ (a, render (*pieces, input, row.pieces));
        EXPECT_EQ (whole->getCurrentDelayMs(), pieces->getCurrentDelayMs());
        EXPECT_EQ (Access::pitchDriftCents (*whole), Access::pitchDriftCents (*pieces));

        // Another split means other sub-blocks: other drift steps and another performance.
        render (*other, input, row.otherSplit);
        EXPECT_NE (Access::pitchDriftCents (*whole), Access::pitchDriftCents (*other));
    }
}

TEST (PerformerEngineRendering, SlewLimitsTheDelayChangeAndTheRingFollowsTheDelay)
{
    struct Row
    {
        int kind;
        double offsetMs;
        int blockSize;
    };

    // The rows cover both signs of offset and block sizes of 1000 and 37 as well as 256.
    const Row rows[] = {
        { electricDI, 41.612866185, 256 }, { electricDI, -20.866213152, 256 }, { universalA, 100.0, 256 },
        { universalA, -100.0, 256 },       { universalA, 100.0, 1000 },        { universalB, 100.0, 256 },
        { universalB, -100.0, 256 },       { universalB, 60.0, 37 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message()
                      << "kind " << row.kind << ", offset " << row.offsetMs << ", block " << row.blockSize);
        auto engine = makeEngine (row.kind);
        Access::setEventOffsetMs (*engine, row.offsetMs);
        const auto target = engine->getTargetDelayMs();
        // The slew rate is in ms of delay per ms of audio: 0.28 for ELECTRIC DI and 0.32 for the
        // universal kinds.
        const auto msPerMs = row.kind == electricDI ? 0.28 : 0.32;
        // For example, universalA with 256-sample blocks moves at most 0.32·256000/44100 ≈ 1.858
        // ms per block, so 100 ms takes about 54 blocks. Block 37 at 60 ms takes about 224 blocks,
        // which is still within the 400 run.
        const auto maxStep = msPerMs * row.blockSize * 1000.0 / 44100.0;
        juce::AudioBuffer<float> block (1, row.blockSize);
        bool reached = false;

        for (int i = 0; i < 400; ++i)
        {
            const auto before = engine->getCurrentDelayMs();
            block.clear();
            engine->process (block, 1.0, 0.0, 1.0, true);
            const auto after = engine->getCurrentDelayMs();

            // Each step is the full maximum step or the remaining distance, whichever is smaller.
            ASSERT_NEAR (std::abs (after - before), std::min (maxStep, std::abs (target - before)), 1e-9);
            ASSERT_GE ((after - target) * (before - target), 0.0); // never past the target
            // At 44100 Hz a millisecond is 44.1 samples, so the ring must hold the rendered delay
            // to within one sample.
            ASSERT_NEAR ((double) Access::ringFill (*engine), after * 44.1, 1.0);
            // Only the last block decides: after 400 blocks the delay must sit exactly on the
            // target.
            reached = after == target;
        }

        EXPECT_TRUE (reached);
    }
}

TEST (PerformerEngineRendering, EverySubBlockAsksForAtLeastEightSamples)
{
    struct Row
    {
        int kind;
        double offsetMs;
        int blockSize;
        int ringGrowth;
    };

    // ringGrowth is what a call adds to the ring minus what it reads out. With at least eight
    // samples asked for per sub-block, block 4 grows by 4, block 7 by 1 and block 8 by 0. A
    // shrinking delay at block 10 still asks for 8 samples, so the ring loses only 2.
    const Row rows[] = {
        { electricDI, 0.0, 4, 4 },      { universalA, 0.0, 4, 4 },      { universalA, 0.0, 7, 1 },
        { universalA, 0.0, 8, 0 },      { universalA, -100.0, 10, -2 }, { universalB, 0.0, 4, 4 },
        { universalB, -100.0, 10, -2 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "kind " << row.kind << ", block " << row.blockSize);
        auto engine = makeEngine (row.kind);
        Access::setEventOffsetMs (*engine, row.offsetMs);
        juce::AudioBuffer<float> block (1, row.blockSize);

        for (int i = 0; i < 50; ++i)
        {
            const auto before = Access::ringFill (*engine);
            block.clear();
            engine->process (block, 1.0, 0.0, 1.0, true);
            ASSERT_EQ (Access::ringFill (*engine) - before, row.ringGrowth);
        }
    }
}

TEST (PerformerEngineRendering, DryCrossfadeAndStereoPlacement)
{
    struct Gains
    {
        float dryLeft, dryRight, doubleLeft, doubleRight;
    };

    struct Row
    {
        int kind;
        double intensity, width;
        float wetWeight;
        Gains gains;
    };

    // centre gives equal gains on both sides; half favours dry on the left and the double on the
    // right; full puts the dry mid only left and the double mid almost only right.
    const Gains centre{ 0.70710677f, 0.70710677f, 0.70710677f, 0.70710677f };
    const Gains half{ 0.9238795f, 0.3826834f, 0.3826834f, 0.9238795f };
    const Gains full{ 1.0f, 0.0f, -4.371139e-8f, 1.0f };

    // wetWeight is what the double gets in the crossfade. For ELECTRIC DI intensity 0.5 gives 0.5,
    // 0 gives 0, and 2 gives 1, the same as intensity 1. The universal kinds use 1 even at
    // intensity 0 or 0.3.
    const Row rows[] = {
        { electricDI, 1.0, 1.0, 1.0f, full },   { electricDI, 1.0, 0.5, 1.0f, half },
        { electricDI, 1.0, 0.0, 1.0f, centre }, { electricDI, 0.5, 1.0, 0.5f, full },
        { electricDI, 0.0, 0.5, 0.0f, half },   { electricDI, 2.0, 0.0, 1.0f, centre },
        { universalA, 0.0, 0.5, 1.0f, half },   { universalB, 0.3, 1.0, 1.0f, full },
    };

    constexpr int length = 20000;
    const auto input = stereoPlucked (length);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message()
                      << "kind " << row.kind << ", intensity " << row.intensity << ", width " << row.width);
        auto wetEngine = makeEngine (row.kind, variationSeeds[2], 2, row.intensity);
        auto mixEngine = makeEngine (row.kind, variationSeeds[2], 2, row.intensity);
        // The mixed output carries the dry input delayed by the latency, so sample i pairs with
        // input sample i − delay.
        const auto delay = mixEngine->latencySamples();
        const auto wet = render (*wetEngine, input, { 256 }, { row.intensity, 0.0, row.width, true });
        const auto mix = render (*mixEngine, input, { 256 }, { row.intensity, 0.0, row.width, false });

        double wetEnergy = 0.0, dryEnergy = 0.0;

        for (int i = delay; i < length; ++i)
        {
            const auto dryL = input[0][(size_t) (i - delay)];
            const auto dryR = input[1][(size_t) (i - delay)];
            const auto w = row.wetWeight;
            // The crossfade is modelled per side; the placement then mixes the mid of the
            // crossfade with the dry mid.
            const auto l = (1.0f - w) * dryL + w * wet[0][(size_t) i];
            const auto r = (1.0f - w) * dryR + w * wet[1][(size_t) i];
            const auto doubleMid = (l + r) * 0.5f;
            const auto dryMid = (dryL + dryR) * 0.5f;

            // For example, the half row expects left = 0.924·dryMid + 0.383·doubleMid and right =
            // 0.383·dryMid + 0.924·doubleMid.
            ASSERT_NEAR (mix[0][(size_t) i], doubleMid * row.gains.doubleLeft + dryMid * row.gains.dryLeft,
                         1e-6)
                << i;
            ASSERT_NEAR (mix[1][(size_t) i], doubleMid * row.gains.doubleRight + dryMid * row.gains.dryRight,
                         1e-6)
                << i;
            wetEnergy += (double) wet[0][(size_t) i] * wet[0][(size_t) i];
            dryEnergy += (double) dryL * dryL;
        }

        // Both parts of the comparison carry signal.
        EXPECT_GT (wetEnergy, 0.1 * dryEnergy);
        // A silent input would make the placement check hold trivially.
        EXPECT_GT (dryEnergy, 1.0);
    }
}

TEST (PerformerEngineRendering, MonoEngineRepeatsItsChannelWithoutPlacement)
{
    constexpr int length = 16000;
    const Channels input = stereoPlucked (length);
    // Both engines are built with one channel, although mixEngine is given the stereo input.
    auto wetEngine = makeEngine (electricDI);
    auto mixEngine = makeEngine (electricDI);
    const auto delay = mixEngine->latencySamples();
    // The wet reference gets only the left channel, the one the mono engine reads.
    const auto wet = render (*wetEngine, { input[0] }, { 256 }, { 0.5, 0.0, 1.0, true });
    const auto mix = render (*mixEngine, input, { 256 }, { 0.5, 0.0, 1.0, false });

    // The single rendered channel is copied to both outputs, so width 1 places nothing.
    EXPECT_EQ (mix[0], mix[1]);

    // At intensity 0.5 the output is an even crossfade of the delayed left input and the double.
    for (int i = delay; i < length; ++i)
        ASSERT_EQ (mix[0][(size_t) i], 0.5f * input[0][(size_t) (i - delay)] + 0.5f * wet[0][(size_t) i])
            << i;
}

TEST (PerformerEngineRendering, WetOnlyIsTheDoubleOnEveryChannel)
{
    // Below intensity 1 ELECTRIC DI renders the same double as at 1; wet only skips both mixes, so
    // intensity and width leave no trace.
    constexpr int length = 16000;
    const auto input = stereoPlucked (length);
    auto a = makeEngine (electricDI, defaultSeed, 2, 0.5);
    auto b = makeEngine (electricDI, defaultSeed, 2, 1.0);
    // Width 0.3 and intensity 0.5 would both change a mix, but wet only bypasses both.
    const auto wetA = render (*a, input, { 256 }, { 0.5, 0.0, 0.3, true });
    const auto wetB = render (*b, input, { 256 }, { 1.0, 0.0, 1.0, true });
    EXPECT_EQ (wetA, wetB);
    EXPECT_NE (wetA[0], wetA[1]); // each channel carries its own input
}
