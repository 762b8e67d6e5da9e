// How the playback renderer places regions in host time: partial blocks, overlaps, a stopped
// host, jumps, chunking, resampling and channel mapping. The instances are bypassed (the region's
// resampled source comes out as it is), so positions and samples can be checked exactly; and a
// WIDE region that glides to new mix settings.

#include "ARAPluginTestSupport.h"
#include "tests/support/MixRange.h"

using namespace ara_test;

namespace
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;

// Each test gets a fresh document with its own simulated host. CorvaneDocument declares the host
// before the instances, so the instances are destroyed before the host.
struct RegionFixture : public ::testing::Test
{
    /** A bypassed instance with the playback role, playing the given regions, prepared. */
    MireDoublerAudioProcessor& bypassedPlayer (std::initializer_list<ARAPlaybackRegion*> regions,
                                               int numChannels = 2)
    {
        // The player gets only the playback renderer role. Bypass is set before prepare, so the
        // renderer copies each region's resampled source unchanged, and tests can compare output
        // samples exactly with source samples.
        auto& instance = document.addInstance (playbackRendererRole);
        setPlain (instance, ParameterIDs::bypass, 1);

        for (auto* region : regions)
            EXPECT_TRUE (document.host.assignRegion (instance, region));

        // Prepared with the last flag true, the same flag the read-ahead tests use for offline
        // renders, where every block waits for its samples. So no block here comes out silent only
        // because the host has not delivered yet.
        document.host.prepare (instance, hostRate, blockSize, numChannels, true);
        return instance;
    }

    // Position is the host timeline sample where the block starts. Passing playing as false
    // simulates a stopped transport.
    juce::AudioBuffer<float> block (MireDoublerAudioProcessor& instance, std::int64_t position,
                                    int length = blockSize, bool playing = true)
    {
        // The buffer always has two channels, whatever channel count the instance was prepared
        // with.
        juce::AudioBuffer<float> buffer (2, length);

        // Whatever the host leaves in the buffer is replaced.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, length);

        document.host.processBlock (instance, buffer, position, playing);
        return buffer;
    }

    /** Reads through the source reader itself, so that every chunk is one read of the host. */
    static void readWithoutReadAhead (MireDoublerAudioProcessor& instance)
    {
        // This runs after bypassedPlayer has already prepared the instance, so the renderer is
        // prepared again with AlwaysNonRealtime::yes. Callers then clear the recorded reads, so
        // getReads only lists the reads made by the blocks under test.
        rendererOf (instance)->prepareToPlay (hostRate, blockSize, 2, juce::AudioProcessor::singlePrecision,
                                              ARARenderer::AlwaysNonRealtime::yes);
    }

    CorvaneDocument document;
};

/** Output channel c, samples [from, from + n), equals source channel sourceChannel from sourceStart on. */
void expectSource (const juce::AudioBuffer<float>& output, int c, int from, int n,
                   const juce::AudioBuffer<float>& source, int sourceChannel, int sourceStart)
{
    // An ASSERT failing inside this void helper returns from the helper at the first wrong sample,
    // not from the test. So one bad range reports once rather than once per sample.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (output.getSample (c, from + i), source.getSample (sourceChannel, sourceStart + i))
            << "channel " << c << " sample " << from + i;
}

void expectSilence (const juce::AudioBuffer<float>& output, int from, int n)
{
    // A magnitude of exactly 0 over the range means every sample is zero. Any leftover 0.25 fill
    // from block therefore fails here.
    for (int c = 0; c < output.getNumChannels(); ++c)
        EXPECT_EQ (output.getMagnitude (c, from, n), 0.0f) << "channel " << c;
}
} // namespace

TEST_F (RegionFixture, RegionStartingInsideABlockWritesOnlyItsPart)
{
    const auto samples = distinctSamples (4800);
    const auto source = document.host.addSource (samples, hostRate);
    // At 48 kHz, 100/48000 s puts the region's start on host sample 100.
    auto* region = document.host.addRegion (source, 100.0 / hostRate);
    auto& instance = bypassedPlayer ({ region });

    const auto output = block (instance, 0);
    // Block 0..511 holds host samples 0..99 before the region, then source samples 0..411 in host
    // samples 100..511.
    expectSilence (output, 0, 100);

    for (int c = 0; c < 2; ++c)
        expectSource (output, c, 100, 412, samples, c, 0);

    // The region ends inside a later block: the rest of that block is silent.
    const auto last = block (instance, 4608);
    // The 4800-sample source ends at host sample 4900. The block at 4608 gets 4900 - 4608 = 292
    // samples, reading from source sample 4608 - 100 = 4508, followed by 512 - 292 = 220 silent
    // samples.
    expectSource (last, 0, 0, 292, samples, 0, 4508);
    expectSilence (last, 292, 220);
}

TEST_F (RegionFixture, OverlappingRegionsAreEachRenderedAndSummed)
{
    const auto samples = distinctSamples (4800);
    const auto source = document.host.addSource (samples, hostRate);
    auto* first = document.host.addRegion (source, 0.0);
    // The second region starts at host sample 256. In the block at 512, it reads source sample 512
    // + i - 256 while the first region reads 512 + i.
    auto* second = document.host.addRegion (source, 256.0 / hostRate);
    auto& instance = bypassedPlayer ({ first, second });

    const auto output = block (instance, 512);

    // ASSERT_FLOAT_EQ is used because the sum of two floats may differ from the test's own sum in
    // the last bits.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_FLOAT_EQ (output.getSample (c, i),
                             samples.getSample (c, 512 + i) + samples.getSample (c, 512 + i - 256));

    // Two regions on the same source still get one state each.
    EXPECT_EQ (rendererOf (instance)->getNumRegionStates(), 2);
}

TEST_F (RegionFixture, StoppedHostIsSilentAndKeepsThePositions)
{
    const auto samples = distinctSamples (4800);
    auto* region = document.host.addRegion (document.host.addSource (samples, hostRate), 0.0);
    auto& instance = bypassedPlayer ({ region });

    // One played block leaves nextPosition at the end of that block, 0 + 512.
    block (instance, 0);
    const auto* state = rendererOf (instance)->getRegionState (region);
    ASSERT_NE (state, nullptr);
    const auto* renderer = state->rendererA.get();
    EXPECT_EQ (state->nextPosition, 512);

    expectSilence (block (instance, 512, blockSize, false), 0, blockSize);
    // The stopped block at 3000 lies elsewhere on the timeline, yet neither stopped block moves
    // nextPosition or sourcePosition.
    expectSilence (block (instance, 3000, blockSize, false), 0, blockSize);
    EXPECT_EQ (state->nextPosition, 512);
    EXPECT_EQ (state->sourcePosition, 512.0);

    // Playing again where it stopped continues with the same renderers.
    const auto output = block (instance, 512);
    expectSource (output, 1, 0, blockSize, samples, 1, 512);
    // Resuming at the remembered position finds no jump, so the same renderer object is kept and
    // not rebuilt.
    EXPECT_EQ (state->rendererA.get(), renderer);
}

TEST_F (RegionFixture, SmallForwardJumpsAreRenderedThroughLargerOnesAndBackwardMovesPrepareAgain)
{
    struct Case
    {
        std::int64_t move;
        bool preparedAgain;
    };
    // At 48 kHz and 512-sample blocks the limit is max (4 x 512, 0.1 s) = 4800 samples.
    const Case cases[] = { { 0, false }, { 4800, false }, { 4801, true },
                           { 1, false }, { -512, true },  { -1, true } };
    const auto samples = distinctSamples (48000);
    const auto source = document.host.addSource (samples, hostRate);

    // Each case builds a new region and instance on the shared source, so no state carries over
    // from one case to the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.move);
        auto& instance = bypassedPlayer ({ document.host.addRegion (source, 0.0) });
        auto* region = rendererOf (instance)->getPlaybackRegions().front();
        // After this block the renderer expects 10512. Each move is measured from there: 4800
        // forward is still rendered through, 4801 forces a new prepare, and any backward move,
        // even by one sample, also forces one.
        block (instance, 10000);
        const auto* state = rendererOf (instance)->getRegionState (region);
        const auto* renderer = state->rendererA.get();

        const auto position = 10512 + c.move;
        const auto output = block (instance, position);
        EXPECT_EQ (state->rendererA.get() != renderer, c.preparedAgain);
        EXPECT_EQ (state->nextPosition, position + blockSize);
        // The region starts at 0 at ratio 1, so the output must match source samples from the
        // block's own position, whether or not the renderer was prepared again.
        expectSource (output, 0, 0, blockSize, samples, 0, (int) position);
        document.host.release (instance);
    }
}

TEST_F (RegionFixture, ABlockLongerThanTheMaximumIsRenderedInChunksOfTheMaximum)
{
    const auto samples = distinctSamples (4800);
    auto* region = document.host.addRegion (document.host.addSource (samples, hostRate), 0.0);
    auto& instance = bypassedPlayer ({ region });
    // Reads are made one per chunk here, so the recorded reads show the chunking.
    readWithoutReadAhead (instance);
    document.host.getAudioAccess().clearReads();

    // The 2000-sample block is split into chunks of at most 512, the prepared block size: 512,
    // 512, 512 and 464 samples.
    const auto output = block (instance, 0, 2000);
    expectSource (output, 0, 0, 2000, samples, 0, 0);

    // Each chunk reads its samples and the one after it.
    std::vector<std::pair<std::int64_t, std::int64_t>> reads;

    for (const auto& read : document.host.getAudioAccess().getReads())
        reads.emplace_back (read.position, read.count);

    // Each read is one sample longer than its chunk, because the interpolation needs the sample
    // after the last position. For example, the last chunk of 464 samples reads 465.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected{
        { 0, 513 }, { 512, 513 }, { 1024, 513 }, { 1536, 465 }
    };
    EXPECT_EQ (reads, expected);
}

TEST_F (RegionFixture, EmptyAndLargeBlocks)
{
    const auto samples = distinctSamples (20000);
    auto* region = document.host.addRegion (document.host.addSource (samples, hostRate), 0.0);
    auto& instance = bypassedPlayer ({ region });

    // A zero-length block creates no region state at all.
    block (instance, 0, 0);
    EXPECT_EQ (rendererOf (instance)->getNumRegionStates(), 0) << "an empty block touches no region";

    // This block is 16 times the prepared block size and is still exact.
    const auto output = block (instance, 0, 8192);
    expectSource (output, 0, 0, 8192, samples, 0, 0);
    // An empty block right after it leaves nextPosition at 8192, so the following block continues
    // without a jump.
    block (instance, 8192, 0);
    EXPECT_EQ (rendererOf (instance)->getRegionState (region)->nextPosition, 8192);
    expectSource (block (instance, 8192, 8192), 1, 0, 8192, samples, 1, 8192);
}

TEST_F (RegionFixture, SourceAt44100InA48000HostIsResampledLinearly)
{
    // A ramp: linear interpolation gives exactly the ramp at the fractional positions.
    constexpr int length = 44100;
    juce::AudioBuffer<float> ramp (2, length);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ramp.setSample (c, i, (float) i / (float) length * (c == 0 ? 1.0f : -0.5f));

    // A 44100 Hz source in a 48000 Hz host plays at ratio 44100 / 48000 = 0.91875 source samples
    // per host sample.
    auto* region = document.host.addRegion (document.host.addSource (ramp, 44100.0), 0.0);
    auto& instance = bypassedPlayer ({ region });
    readWithoutReadAhead (instance);
    document.host.getAudioAccess().clearReads();

    const auto first = block (instance, 0);
    const auto second = block (instance, 512);
    const auto* state = rendererOf (instance)->getRegionState (region);
    EXPECT_EQ (state->ratio, 0.91875);

    // floor (last) + 2 - floor (first) samples per chunk.
    const auto reads = document.host.getAudioAccess().getReads();
    ASSERT_EQ (reads.size(), 2u);
    EXPECT_EQ (reads[0].position, 0);
    EXPECT_EQ (reads[0].count, 471);
    EXPECT_EQ (reads[1].position, 470);
    EXPECT_EQ (reads[1].count, 471);

    for (int i = 0; i < blockSize; ++i)
    {
        const auto p = 0.91875 * i;
        // The ramp's value at position p is p / length, so linear interpolation of the ramp
        // reproduces it to within float rounding.
        EXPECT_NEAR (first.getSample (0, i), p / length, 1.0e-6);
        EXPECT_NEAR (second.getSample (1, i), -0.5 * (p + 0.91875 * 512) / length, 1.0e-6);
    }

    // The region lasts one second of host time.
    EXPECT_EQ (region->getSampleRange (hostRate).getLength(), 48000);
}

TEST_F (RegionFixture, RegionAtHalfSpeedPlaysEachSourceSampleTwice)
{
    const auto samples = distinctSamples (4800);
    const auto source = document.host.addSource (samples, hostRate);
    // Here 0.1 s of the modification is spread over 0.2 s of playback, which gives the ratio of
    // 0.5 checked below.
    auto* region = document.host.addRegion (source.modification, 0.0, 0.2, 0.0, 0.1);
    auto& instance = bypassedPlayer ({ region });

    const auto output = block (instance, 0);
    EXPECT_EQ (rendererOf (instance)->getRegionState (region)->ratio, 0.5);

    // Even host samples land exactly on source sample i / 2. Odd ones fall halfway between two
    // source samples and get their average, which is checked with ASSERT_FLOAT_EQ because of
    // rounding.
    for (int i = 0; i < blockSize; i += 2)
    {
        ASSERT_EQ (output.getSample (0, i), samples.getSample (0, i / 2));
        ASSERT_FLOAT_EQ (output.getSample (0, i + 1),
                         0.5f * (samples.getSample (0, i / 2) + samples.getSample (0, i / 2 + 1)));
    }
}

TEST_F (RegionFixture, MonoSourceFeedsBothChannelsFourChannelsGiveTheirFirstTwo)
{
    struct Case
    {
        int sourceChannels;
        int sourceOfChannel1;
    };

    // With a mono source, channel 1 also reads source channel 0. With a four-channel source,
    // channels 2 and 3 are never played.
    for (const auto& c : { Case{ 1, 0 }, Case{ 4, 1 } })
    {
        SCOPED_TRACE (c.sourceChannels);
        const auto samples = distinctSamples (4800, c.sourceChannels);
        auto* region = document.host.addRegion (document.host.addSource (samples, hostRate), 0.0);
        auto& instance = bypassedPlayer ({ region });

        const auto output = block (instance, 1024);
        expectSource (output, 0, 0, blockSize, samples, 0, 1024);
        expectSource (output, 1, 0, blockSize, samples, c.sourceOfChannel1, 1024);
        document.host.release (instance);
    }
}

TEST_F (RegionFixture, UnsupportedHostRatesRenderSilenceAndBuildNothing)
{
    const auto samples = distinctSamples (4800);
    auto* region = document.host.addRegion (document.host.addSource (samples, hostRate), 0.0);
    // This instance is not bypassed, so the full processing path is also shown to build nothing at
    // these rates.
    auto& instance = document.addInstance (playbackRendererRole);
    ASSERT_TRUE (document.host.assignRegion (instance, region));

    // 4000 Hz and 1 MHz are both rates the renderer refuses. Each gives zero latency, a silent
    // block and no region state.
    for (const auto rate : { 4000.0, 1.0e6 })
    {
        document.host.prepare (instance, rate, blockSize, 2, true);
        EXPECT_EQ (instance.getLatencySamples(), 0);
        expectSilence (block (instance, 0), 0, blockSize);
        EXPECT_EQ (rendererOf (instance)->getNumRegionStates(), 0);
        document.host.release (instance);
    }
}

TEST_F (RegionFixture, EditsOfAPlayingRegionOrItsSourceTakeEffectAtTheNextBlock)
{
    struct Case
    {
        const char* name;
        double startInPlayback, durationInPlayback, startInModification, durationInModification;
        bool sourceChanged, preparedAgain;
    };
    // The region first plays 1.5 s of the source from its start, at the song's start. A trim that
    // keeps every sample where it was (head or tail) changes nothing for the renderers.
    const Case cases[] = {
        { "head trimmed, the content slipped to the region's start", 0.0, 1.25, 0.25, 1.25, false, true },
        { "moved later", 0.1, 1.5, 0.0, 1.5, false, true },
        { "stretched to twice its length", 0.0, 3.0, 0.0, 1.5, false, true },
        { "head trimmed in place", 0.2, 1.3, 0.2, 1.3, false, false },
        { "tail trimmed", 0.0, 1.0, 0.0, 1.0, false, false },
        { "the source's samples changed", 0.0, 1.5, 0.0, 1.5, true, true },
    };
    const auto samples = distinctSamples (2 * (int) hostRate);
    const auto source = document.host.addSource (samples, hostRate);
    // The two blocks before 11264 = 22 x 512 establish continuous playback, so any new prepare
    // seen afterwards comes from the edit alone.
    constexpr std::int64_t position = 11264;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* region = document.host.addRegion (source.modification, 0.0, 1.5, 0.0, 1.5);
        auto& instance = bypassedPlayer ({ region });
        block (instance, position - 2 * blockSize);
        block (instance, position - blockSize);
        const auto* state = rendererOf (instance)->getRegionState (region);
        const auto* renderer = state->rendererA.get();

        ASSERT_TRUE (document.host.updateRegion (region, c.startInPlayback, c.durationInPlayback,
                                                 c.startInModification, c.durationInModification));

        if (c.sourceChanged)
        {
            ASSERT_TRUE (
                document.host.getDocumentController().updateAudioSourceContent (source.audioSource, {}));
        }

        const auto output = block (instance, position);
        EXPECT_EQ (state->rendererA.get() != renderer, c.preparedAgain);

        // The expected source position is ((t - startInPlayback) x scale + startInModification) x
        // rate, with t = 11264 / 48000 s. Worked cases: moved later gives (0.23467 - 0.1) x 48000
        // = 6464; stretched gives 11264 x 0.5 = 5632; head trimmed in place gives 11264 again, so
        // there is no new prepare.
        const auto scale = c.durationInModification / c.durationInPlayback;
        const auto start =
            (((double) position / hostRate - c.startInPlayback) * scale + c.startInModification) * hostRate;
        const auto expected = resampledSource (samples, scale, blockSize, start);

        // A 1e-6 tolerance is allowed because resampledSource interpolates in its own way.
        // Positions that fall exactly on a sample still match exactly.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_NEAR (output.getSample (ch, i), expected.getSample (ch, i), 1.0e-6)
                    << "channel " << ch << " sample " << i;

        document.host.release (instance);
    }
}

TEST_F (RegionFixture, AWideRegionGlidesToANewWidthLevelAndWetOnly)
{
    // A steady tone through a region in WIDE mode, offline, and a change of width, wide level or wet
    // only at a block edge: the mix glides, so from one sample to the next the output never moves by
    // more than it does with the parameters held before the change or after it, and every sample
    // is a mix between those two, never beyond either.
    constexpr int length = 3 * (int) hostRate;
    juce::AudioBuffer<float> tone (1, length);

    for (int i = 0; i < length; ++i)
        tone.setSample (
            0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / hostRate));

    struct Change
    {
        const char* id;
        float from, to;
    };

    // The change comes at sample 51200, about 1.07 s in, well after the glide's starting state has
    // settled.
    const auto changeAt = 100 * blockSize;
    // 144000 / 512 rounds down to 281 blocks, so end is 280 x 512 = 143360.
    const auto end = (length / blockSize - 1) * blockSize; // whole blocks, short of the region's end

    for (const auto& change :
         { Change{ ParameterIDs::width, 100.0f, 0.0f }, Change{ ParameterIDs::wideLevel, 0.0f, 100.0f },
           Change{ ParameterIDs::wetOnly, 0.0f, 1.0f } })
    {
        SCOPED_TRACE (change.id);
        // All three runs start from fresh documents with the same tone, so they differ only in the
        // changed parameter.
        juce::AudioBuffer<float> runs[3]; // held before, held after, changed
        float largest[3]{};

        for (int run = 0; run < 3; ++run)
        {
            CorvaneDocument wideDocument;
            auto* region = wideDocument.host.addRegion (wideDocument.host.addSource (tone, hostRate), 0.0);
            auto& instance = wideDocument.addInstance (playbackRendererRole);
            setPlain (instance, ParameterIDs::wide, 1.0f);
            setPlain (instance, ParameterIDs::wideLevel, 100.0f);
            setPlain (instance, change.id, run == 1 ? change.to : change.from);
            ASSERT_TRUE (wideDocument.host.assignRegion (instance, region));
            wideDocument.host.prepare (instance, hostRate, blockSize, 2, true);
            juce::AudioBuffer<float> buffer (2, blockSize);
            runs[run].setSize (2, end);

            for (int start = 0; start + blockSize <= end; start += blockSize)
            {
                if (run == 2 && start == changeAt)
                    setPlain (instance, change.id, change.to);

                buffer.clear();
                wideDocument.host.processBlock (instance, buffer, start, true);

                for (int c = 0; c < 2; ++c)
                    runs[run].copyFrom (c, start, buffer, c, 0, blockSize);
            }

            wideDocument.host.release (instance);

            // Steps are measured from the second block on, so the first block's start-up does not
            // count toward the largest step.
            for (int c = 0; c < 2; ++c)
                for (int i = blockSize + 1; i < end; ++i)
                    largest[run] = std::max (
                        largest[run], std::abs (runs[run].getSample (c, i) - runs[run].getSample (c, i - 1)));
        }

        const auto own = std::max (largest[0], largest[1]);
        // Requiring a real signal keeps the 1.25 x bound from passing on silence.
        ASSERT_GT (own, 0.005f);
        EXPECT_LE (largest[2], 1.25f * own) << "the signal's own largest step: " << own;

        // A result of -1 means no frame from changeAt up to end lies beyond the range spanned by
        // the two held runs.
        const auto outside = firstFrameOutsideMix (runs[2], { &runs[0], &runs[1] }, changeAt, end);
        EXPECT_EQ (outside, -1) << "beyond the mixes held, " << outside - changeAt
                                << " samples after the change";
    }
}
