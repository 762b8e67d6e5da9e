// Reading ahead from a slow host: a realtime block never waits for the host's disk, an offline
// render waits for every sample.

#include "ARAPluginTestSupport.h"

#include "tests/support/ThreadStall.h"
#include "tools/host/ExamplePhrase.h"

#include <chrono>
#include <future>
#include <thread>

using namespace ara_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int slowReadMs = 200;
} // namespace

TEST (ARAReadAhead, RealtimeBlockOverASlowHostReturnsAtOnceWithSilenceForWhatIsMissing)
{
    // The host's reads are held until the test lets them go, so "the host is still reading" holds
    // however long the blocks take on a busy machine.
    CorvaneDocument document;
    auto& access = document.host.getAudioAccess();
    access.holdReads (true);
    const auto samples = distinctSamples (5 * (int) rate);
    auto* region = document.host.addRegion (document.host.addSource (samples, rate), 0.0);
    auto& instance = document.addInstance (playbackRendererRole);
    setPlain (instance, ParameterIDs::bypass, 1);
    ASSERT_TRUE (document.host.assignRegion (instance, region));
    const auto before = ThreadStall::allThreads();
    document.host.prepare (instance, rate, blockSize, 2, false);

    // The first block prepares the region, the next comes while the host has delivered nothing.
    // Each returns at once with silence: a block that waited for the host would wait until the
    // watchdog lets the reads go.
    juce::AudioBuffer<float> block (2, blockSize);

    for (const auto position : { 0, blockSize })
    {
        auto blockDone = std::async (std::launch::async,
                                     [&] { document.host.processBlock (instance, block, position, true); });
        const auto returned = blockDone.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
        EXPECT_TRUE (returned) << "the block at " << position << " waited for the host";

        if (!returned)
            access.holdReads (false);

        blockDone.wait();
        EXPECT_EQ (access.getCompletedReadCount(), 0);
        EXPECT_EQ (block.getMagnitude (0, blockSize), 0.0f);
    }

    // Once the read-ahead thread has the samples (the reads asked for are done and it sleeps
    // again), they are played where they belong.
    access.holdReads (false);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (access.getCompletedReadCount() < std::max (access.getReadCount(), 1) &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    ASSERT_TRUE (ThreadStall::waitUntilAllSleep (ThreadStall::threadsStartedSince (before)));
    document.host.processBlock (instance, block, 2 * blockSize, true);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (block.getSample (c, i), samples.getSample (c, 2 * blockSize + i));

    document.host.release (instance);
}

TEST (ARAReadAhead, OfflineRenderOverASlowHostIsComplete)
{
    constexpr int length = (int) (1.5 * rate);
    const auto phrase = makeExamplePhrase (rate);
    juce::AudioBuffer<float> samples (2, length);

    for (int c = 0; c < 2; ++c)
        samples.copyFrom (c, 0, phrase, 0, c * 100, length);

    juce::AudioBuffer<float> renders[2];

    for (const auto readDelay : { 0, slowReadMs })
    {
        CorvaneDocument document;
        document.host.getAudioAccess().setReadDelay (readDelay);
        auto* region = document.host.addRegion (document.host.addSource (samples, rate), 0.0);
        auto& instance = document.addInstance (playbackRendererRole);
        setPlain (instance, ParameterIDs::mode, 1);
        ASSERT_TRUE (document.host.assignRegion (instance, region));
        document.host.prepare (instance, rate, blockSize, 2, true);
        renders[readDelay > 0 ? 1 : 0] = document.host.play (instance, 0, length, blockSize, 2);
        document.host.release (instance);
    }

    EXPECT_GT (renders[0].getMagnitude (0, length), 0.1f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (renders[1].getSample (c, i), renders[0].getSample (c, i))
                << "channel " << c << " sample " << i;
}

namespace
{
/** Waits, as long as a busy machine may need, until the region's read-ahead holds its whole window. */
bool waitForReadAhead (MireDoublerAudioProcessor& instance, const ARAPlaybackRegion* region)
{
    const auto* state = rendererOf (instance)->getRegionState (region);

    for (int i = 0; i < 20000; ++i)
    {
        if (state != nullptr && state->readAhead != nullptr && state->readAhead->isWindowFilled())
            return true;

        juce::Thread::sleep (1);
    }

    return false;
}
} // namespace

TEST (ARAReadAhead, RealtimeBlocksAtLowHostRatesFindTheirSamplesOnceTheReadAheadHasCaughtUp)
{
    // At 8 kHz a 44.1 kHz source moves 5.5 times faster than host time: an 8192-sample block reads
    // more than one read-ahead block of the source, and every few blocks a read crosses into the next.
    constexpr double sourceRate = 44100.0;
    const auto samples = distinctSamples ((int) (2.0 * sourceRate));

    for (const auto hostRate : { 8000.0, 11025.0, 16000.0 })
        for (const auto hostBlock : { 512, 8192 })
        {
            SCOPED_TRACE (juce::String (hostRate) + " Hz, block " + juce::String (hostBlock));
            CorvaneDocument document;
            auto* region = document.host.addRegion (document.host.addSource (samples, sourceRate), 0.0);
            auto& instance = document.addInstance (playbackRendererRole);
            setPlain (instance, ParameterIDs::bypass, 1);
            ASSERT_TRUE (document.host.assignRegion (instance, region));
            document.host.prepare (instance, hostRate, hostBlock, 2, false);

            const auto length = (int) region->getSampleRange (hostRate).getEnd();
            const auto expected = resampledSource (samples, sourceRate / hostRate, length);
            juce::AudioBuffer<float> block (2, hostBlock);

            for (int start = 0; start < length; start += hostBlock)
            {
                const auto n = std::min (hostBlock, length - start);
                block.setSize (2, n, false, false, true);
                document.host.processBlock (instance, block, start, true);

                // The first block prepares the region and finds nothing read yet; from then on the
                // read-ahead has had time to fill its window before each block.
                if (start > 0)
                {
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < n; ++i)
                            ASSERT_EQ (block.getSample (c, i), expected.getSample (c, start + i))
                                << "channel " << c << " sample " << start + i;
                }

                ASSERT_TRUE (waitForReadAhead (instance, region));
            }

            document.host.release (instance);
        }
}

TEST (ARAReadAhead, AReadTheHostRefusedIsMadeAgainOnceItCanBe)
{
    struct Case
    {
        const char* name;
        bool accessOff, offline;
    };
    const Case cases[] = { { "sample access off, realtime", true, false },
                           { "host refuses, realtime", false, false },
                           { "sample access off, offline", true, true },
                           { "host refuses, offline", false, true } };
    const auto samples = distinctSamples (3 * (int) rate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CorvaneDocument document;
        const auto source = document.host.addSource (samples, rate);
        auto* region = document.host.addRegion (source, 0.0);
        auto& instance = document.addInstance (playbackRendererRole);
        setPlain (instance, ParameterIDs::bypass, 1);
        ASSERT_TRUE (document.host.assignRegion (instance, region));
        document.host.prepare (instance, rate, blockSize, 2, c.offline);

        const auto refuse = [&] (bool refused)
        {
            if (c.accessOff)
                document.host.getDocumentController().enableAudioSourceSamplesAccess (source.audioSource,
                                                                                      !refused);
            else
                document.host.getAudioAccess().setRefusingReads (refused);
        };

        refuse (true);
        juce::AudioBuffer<float> block (2, blockSize);
        document.host.processBlock (instance, block, 0, true);
        const auto* state = rendererOf (instance)->getRegionState (region);
        ASSERT_NE (state->readAhead, nullptr);

        for (int i = 0; i < 20000 && state->readAhead->getFailedReadCount() == 0; ++i)
            juce::Thread::sleep (1);

        ASSERT_GT (state->readAhead->getFailedReadCount(), 0);
        document.host.processBlock (instance, block, blockSize, true);
        EXPECT_EQ (block.getMagnitude (0, blockSize), 0.0f) << "refused samples are silence";

        refuse (false);

        if (!c.offline)
        {
            ASSERT_TRUE (waitForReadAhead (instance, region)) << "the refused blocks were not read again";
        }

        document.host.processBlock (instance, block, 2 * blockSize, true);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (block.getSample (ch, i), samples.getSample (ch, 2 * blockSize + i))
                    << "channel " << ch << " sample " << i;

        document.host.release (instance);
    }
}
